// The parts of files.h that are the same on every system: ownership of the
// native handles, which also counts them for the resource waits.

#include "common/files.h"

#include <utility>

#include "common/platform_detail.h"

namespace platform {

namespace {

// Clears the caller's handle as it closes, so a second call does nothing. The close is counted
// only afterwards, when the handle has really been given back.
void release(std::intptr_t& handle) {
  if (handle != detail::kNoHandle) {
    detail::close_native_file(std::exchange(handle, detail::kNoHandle));
    detail::note_closed();
  }
}

}  // namespace

InputFile::InputFile(std::intptr_t handle, std::uint64_t size) : m_handle(handle), m_size(size) {
  detail::note_opened();
}

// A move leaves the count alone: the handle changes owner, and the emptied source closes and
// counts nothing.
InputFile::InputFile(InputFile&& other) noexcept
    : m_handle(std::exchange(other.m_handle, detail::kNoHandle)), m_size(other.m_size) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  // Without this check a self-move would close the file it is meant to keep.
  if (this != &other) {
    release(m_handle);
    m_handle = std::exchange(other.m_handle, detail::kNoHandle);
    m_size = other.m_size;
  }
  return *this;
}

InputFile::~InputFile() {
  release(m_handle);
}

OutputFile::OutputFile(std::intptr_t handle) : m_handle(handle) {
  detail::note_opened();
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : m_handle(std::exchange(other.m_handle, detail::kNoHandle)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    release(m_handle);
    m_handle = std::exchange(other.m_handle, detail::kNoHandle);
  }
  return *this;
}

OutputFile::~OutputFile() {
  release(m_handle);
}

tl::expected<void, OsError> OutputFile::close() {
  if (m_handle == detail::kNoHandle) {
    return {};
  }
  // The handle is given up whatever the result, so after a failed close the destructor does not
  // close it again and a second close() returns success. The close is counted in both cases.
  const int error = detail::close_native_file_checked(std::exchange(m_handle, detail::kNoHandle));
  detail::note_closed();
  if (error != 0) {
    return tl::unexpected(make_os_error(error));
  }
  return {};
}

tl::expected<void, OsError> write_file(const std::string& path, std::string_view bytes) {
  auto file = OutputFile::create(path);
  if (!file) {
    return tl::unexpected(file.error());
  }
  // On this return the destructor closes the file and drops any close error; what was already
  // written stays on disk.
  if (auto written = file->write(bytes); !written) {
    return written;
  }
  return file->close();
}

}  // namespace platform
