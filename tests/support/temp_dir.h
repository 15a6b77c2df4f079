// A real temporary directory, removed with everything in it at the end of
// the test.
#pragma once

#include <string>

namespace quarry781::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string join(const std::string& name) const { return path_ + "/" + name; }

  // Creates a file with the content and mode (umask does not apply).
  std::string write(const std::string& name, const std::string& content,
                    unsigned mode = 0644) const;
  std::string mkdir(const std::string& name, unsigned mode = 0755) const;

 private:
  std::string path_;
};

}  // namespace quarry781::test
