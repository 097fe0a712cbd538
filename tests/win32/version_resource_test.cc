// Reads the version resource of both programs back the way Explorer's
// Properties sheet does, and checks that test programs carry none.
// Arguments: the lumidex program and the twinsift program.

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

// Holds the raw version block and looks values up in it on demand. text() returns a copy, while
// fixed() returns a pointer into data, valid only while this object lives and data is unchanged.
struct VersionInfo {
  std::vector<unsigned char> data;

  // A text of the U.S. English / UTF-16 string table, as UTF-8.
  std::optional<std::string> text(const std::wstring& name) const {
    void* value = nullptr;
    UINT length = 0;
    const std::wstring key = L"\\StringFileInfo\\040904B0\\" + name;
    // The call sets value to an address inside data. A zero length is turned away here because
    // length - 1 below would wrap around.
    if (!VerQueryValueW(data.data(), key.c_str(), &value, &length) || length == 0) {
      return std::nullopt;
    }
    // The length counts the terminating NUL.
    const std::wstring wide(static_cast<const wchar_t*>(value), length - 1);
    return test_support::to_utf8(std::filesystem::path(wide));
  }

  const VS_FIXEDFILEINFO* fixed() const {
    void* value = nullptr;
    UINT length = 0;
    // For the root block the length is in bytes, not characters, so it can be compared with the
    // structure's size.
    if (!VerQueryValueW(data.data(), L"\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO)) {
      return nullptr;
    }
    return static_cast<const VS_FIXEDFILEINFO*>(value);
  }
};

std::optional<VersionInfo> read_version_info(const std::string& utf8_path) {
  const std::wstring path = test_support::from_utf8(utf8_path).wstring();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  // Zero is returned when there is no version resource and also when the call fails, for example
  // on a path that cannot be opened; both give nullopt.
  if (size == 0) {
    return std::nullopt;
  }
  VersionInfo info;
  info.data.resize(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, info.data.data())) {
    return std::nullopt;
  }
  return info;
}

// "1.2.3" -> 1, 2, 3, 0.
std::vector<std::uint16_t> version_numbers(const std::string& version) {
  std::vector<std::uint16_t> numbers;
  std::size_t start = 0;
  // For "1.2.3" the parts start at 0, 2 and 4. The last find gives npos, cut to the size 5, so
  // start becomes 6 and the loop ends. An empty part makes std::stoul throw.
  while (start <= version.size()) {
    const std::size_t dot = std::min(version.find('.', start), version.size());
    numbers.push_back(static_cast<std::uint16_t>(std::stoul(version.substr(start, dot - start))));
    start = dot + 1;
  }
  // Pads short versions with zeros and drops parts beyond the fourth, so indexes 0 to 3 are valid
  // for the caller.
  numbers.resize(4, 0);
  return numbers;
}

TEST(VersionResource, BothProgramsNameThemselvesAndTheProjectVersion) {
  const auto& programs = test_support::program_args();
  ASSERT_EQ(programs.size(), 2u) << "usage: version_resource_test <lumidex> <twinsift>";
  const std::vector<std::uint16_t> numbers = version_numbers(EXPECTED_VERSION);
  for (std::size_t i = 0; i < programs.size(); ++i) {
    // The argument order decides which name is expected, so lumidex must come first.
    const std::string name = i == 0 ? "lumidex" : "twinsift";
    SCOPED_TRACE(name);
    const auto info = read_version_info(programs[i]);
    ASSERT_TRUE(info) << "no version resource in " << programs[i];
    // Comparing the optional directly makes a missing text an ordinary mismatch, with no
    // dereference of an empty value.
    EXPECT_EQ(info->text(L"FileVersion"), EXPECTED_VERSION);
    EXPECT_EQ(info->text(L"ProductVersion"), EXPECTED_VERSION);
    EXPECT_EQ(info->text(L"ProductName"), EXPECTED_PRODUCT);
    EXPECT_EQ(info->text(L"OriginalFilename"), name + ".exe");
    EXPECT_EQ(info->text(L"InternalName"), name);
    const auto description = info->text(L"FileDescription");
    ASSERT_TRUE(description);
    EXPECT_GT(description->size(), 20u) << *description;

    const VS_FIXEDFILEINFO* fixed = info->fixed();
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(fixed->dwSignature, VS_FFI_SIGNATURE);
    // Each 32-bit field packs two 16-bit parts, the earlier in the high word: 1.2.3 gives
    // 0x00010002 here and 0x00030000 in the LS fields below.
    for (const DWORD ms_ls : {fixed->dwFileVersionMS, fixed->dwProductVersionMS}) {
      EXPECT_EQ(HIWORD(ms_ls), numbers[0]);
      EXPECT_EQ(LOWORD(ms_ls), numbers[1]);
    }
    for (const DWORD ms_ls : {fixed->dwFileVersionLS, fixed->dwProductVersionLS}) {
      EXPECT_EQ(HIWORD(ms_ls), numbers[2]);
      EXPECT_EQ(LOWORD(ms_ls), numbers[3]);
    }
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
  }
}

TEST(VersionResource, TestProgramsCarryNone) {
  wchar_t self[MAX_PATH];
  // A null module means the running executable, so this test inspects its own file; a result of 0
  // means the call failed.
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  EXPECT_FALSE(read_version_info(test_support::to_utf8(std::filesystem::path(self))));
}

}  // namespace
