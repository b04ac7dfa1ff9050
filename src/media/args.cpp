#include "media/args.hpp"

#include <fmt/format.h>

#include "platform/process.hpp"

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

Args& Args::input(const platform::OpenedFile& source) {
  add("-i").file(platform::inherited_file_path(inherited_.size()));
  inherited_.push_back(source.handle);
  return *this;
}

Args& Args::file(const std::filesystem::path& path) {
  args_.push_back(file_arg(path));
  return *this;
}

Result<std::vector<std::string>> Args::list() const {
  for (std::size_t i = 0; i < args_.size(); ++i) {
    if (args_[i].find('\0') != std::string::npos) return fail(fmt::format("argument {} holds a NUL character", i + 1));
  }
  return args_;
}

}  // namespace corvane::media
