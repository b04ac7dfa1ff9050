#include "media/args.hpp"

#include <fmt/format.h>

#include "platform/dialogs.hpp"

namespace corvane::media {

std::string file_arg(const std::filesystem::path& path) { return "file:" + path.native(); }

Args& Args::add(std::string_view plain) {
  args_.emplace_back(plain);
  return *this;
}

Args& Args::add(std::initializer_list<std::string_view> plain) {
  for (std::string_view arg : plain) add(arg);
  return *this;
}

Args& Args::add(const std::vector<std::string>& plain) {
  args_.insert(args_.end(), plain.begin(), plain.end());
  return *this;
}

Args& Args::input(const std::filesystem::path& path) { return add("-i").file(path); }

Args& Args::input(const platform::OpenedFile& source, std::string users_name) {
  auto given = handed_.file(source.handle, users_name);
  if (!given) {
    if (!unhanded_) unhanded_ = std::move(given).error();
    return add("-i");
  }
  add("-i").file(*given);
  // The tool names its input with the prefix it was given, or now and then without.
  handed_.alias(file_arg(*given), std::move(users_name));
  inputs_.push_back(std::move(*given));
  return *this;
}

Args& Args::output(const platform::StagedFile& file) {
  this->file(file.path());
  add_alias(file.path().native(), platform::display_path(file.target()));
  return *this;
}

// The tool names a file as it was given ("file:" and the path), or now and then by its path alone.
void Args::add_alias(const std::string& path, const std::string& users_name) {
  handed_.alias(file_arg(path), users_name);
  handed_.alias(path, users_name);
}

Args& Args::file(const std::filesystem::path& path) {
  args_.push_back(file_arg(path));
  return *this;
}

Result<std::vector<std::string>> Args::list() const {
  if (unhanded_) return *unhanded_;
  for (std::size_t i = 0; i < args_.size(); ++i) {
    if (args_[i].find('\0') != std::string::npos) return fail(fmt::format("argument {} holds a NUL character", i + 1));
  }
  return args_;
}

}  // namespace corvane::media
