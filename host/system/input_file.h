// SPDX-License-Identifier: GPL-2.0-or-later
// A file or standard input read as the system hands out its bytes: never in
// text mode (a Ctrl-Z byte is a byte like any other), with nothing held back
// in the process, so that a pipe's bytes reach the reader as they arrive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace hushlink::host {

// Where the bytes of a log come from: a file here, memory in the tests.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `most` bytes into `into`, as many as are there now (at least one,
  // waiting for it where none has arrived yet); 0 at the end. On a failure,
  // 0 with the system's reason in `failure`.
  virtual std::size_t read(char* into, std::size_t most, std::string& failure) = 0;
};

class InputFile final : public ByteSource {
 public:
  InputFile() = default;
  ~InputFile() override;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // `source` is a path in UTF-8, or "-" for standard input. False with the
  // system's reason when it cannot be read.
  bool open(const std::string& source, std::string& failure);
  std::size_t read(char* into, std::size_t most, std::string& failure) override;
  // Its size where it is a regular file, whose end is known before it is
  // read; none for a pipe, a terminal or a device.
  std::optional<std::uintmax_t> size() const;

 private:
  std::intptr_t handle_ = -1;  // a descriptor, or a Windows handle
  bool owned_ = false;         // standard input is not ours to close
};

}  // namespace hushlink::host
