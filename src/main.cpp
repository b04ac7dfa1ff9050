// Program entry. The window and start-up steps are filled in as the shell lands.
int main() { return 0; }
