// Files and folders on Windows: the known folders, owner-only files as their access control list
// tells them, renames over a file, and a log file renamed while it is open.

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/windows/security.h"
#include "temp_dir.h"

namespace vekagent::platform {
namespace {

using testing::TempDir;

// The SIDs the file's access control list grants anything to, as text, and whether it takes
// nothing from its folder.
struct Grants {
  // Each SID appears once however many allow entries grant it.
  std::set<std::string> sids;
  // True when SE_DACL_PROTECTED is set, so nothing is inherited from the parent folder.
  bool protected_from_inheritance = false;
};

// Returns "?" when the SID cannot be converted; otherwise copies the text and frees the
// conversion's buffer with LocalFree.
std::string sid_text(PSID sid) {
  LPSTR text = nullptr;
  if (!ConvertSidToStringSidA(sid, &text)) return "?";
  const std::string copy = text;
  LocalFree(text);
  return copy;
}

// Reads the protection flag, then walks the list's entries, skipping any that cannot be fetched or
// are not ACCESS_ALLOWED. An absent list leaves the set empty. SidStart is the first field of the
// SID stored inside the entry, so its address is the SID.
Grants grants_in(PSECURITY_DESCRIPTOR descriptor) {
  Grants grants;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  grants.protected_from_inheritance = (control & SE_DACL_PROTECTED) != 0;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL acl = nullptr;
  GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted);
  for (DWORD i = 0; acl != nullptr && i < acl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(acl, i, &entry)) continue;
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    grants.sids.insert(sid_text(const_cast<DWORD*>(&allowed->SidStart)));
  }
  return grants;
}

// On a read failure, records a test failure and returns empty Grants. The descriptor is freed by
// LocalFree on return, after grants_in has copied out the SID texts.
Grants grants_of(const std::filesystem::path& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                            nullptr, &descriptor) != ERROR_SUCCESS) {
    ADD_FAILURE() << "the access control list cannot be read";
    return {};
  }
  const std::unique_ptr<void, decltype(&LocalFree)> owned(descriptor, &LocalFree);
  return grants_in(descriptor);
}

// The first GetTokenInformation call, given no buffer, only reports the size TokenUser needs; the
// second fills a buffer of that size.
std::string own_sid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::unique_ptr<std::byte[]> user(new std::byte[size]);
  GetTokenInformation(token, TokenUser, user.get(), size, &size);
  CloseHandle(token);
  return sid_text(reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid);
}

TEST(WindowsFiles, AnOwnerOnlyFileGrantsItsOwnerSystemAndAdministratorsAlone) {
  const std::set<std::string> owner_system_administrators{own_sid(), "S-1-5-18", "S-1-5-32-544"};
  const auto security = windows::owner_only_security();
  ASSERT_TRUE(security) << security.error().debug();
  const Grants built = grants_in(security->get());
  EXPECT_TRUE(built.protected_from_inheritance);
  EXPECT_EQ(built.sids, owner_system_administrators);

  // Read back from the file: Windows keeps the list as given; Wine derives one from the file's
  // Unix mode, which grants nobody beyond the owner and SYSTEM either.
  TempDir dir;
  auto file = create_new_file(dir / "credentials.toml", true);
  ASSERT_TRUE(file) << file.error().debug();
  std::fclose(*file);
  const Grants stored = grants_of(dir / "credentials.toml");
  // The stored list is checked as a subset holding the caller, not for equality, so Wine's
  // narrower list also passes.
  EXPECT_TRUE(stored.sids.contains(own_sid()));
  for (const std::string& sid : stored.sids) EXPECT_TRUE(owner_system_administrators.contains(sid)) << sid;
}

TEST(WindowsFiles, ANewFileMustNotExistYet) {
  TempDir dir;
  testing::write_file(dir / "taken", "old");
  const auto file = create_new_file(dir / "taken", false);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().kind(), ErrorKind::AlreadyExists);
  EXPECT_EQ(file.error().code(), ERROR_FILE_EXISTS);
}

TEST(WindowsFiles, AFileOpenForAppendingCanBeRenamedAndAnotherPutInItsPlace) {
  TempDir dir;
  auto log = open_for_appending(dir / "agent.log");
  ASSERT_TRUE(log) << log.error().debug();
  std::fputs("first\n", *log);
  std::fflush(*log);
  // Both handles stay open across the rename and the second open; text flushed before the rename
  // ends up in the renamed file.
  ASSERT_TRUE(rename_over(dir / "agent.log", dir / "agent.log.1"));
  auto fresh = open_for_appending(dir / "agent.log");
  ASSERT_TRUE(fresh) << fresh.error().debug();
  std::fclose(*fresh);
  std::fclose(*log);
  EXPECT_EQ(testing::read_file(dir / "agent.log.1"), "first\n");
}

TEST(WindowsFiles, ListsAFoldersEntriesWithoutItselfAndItsParent) {
  TempDir dir;
  testing::write_file(dir / "a.toml", "");
  std::filesystem::create_directory(dir / "sub");
  const auto listed = list_folder(dir.path());
  ASSERT_TRUE(listed);
  std::set<std::filesystem::path> names;
  // Entries compare as bare names, so list_folder gives names relative to the folder.
  for (const auto& entry : *listed) names.insert(entry.value());
  EXPECT_EQ(names, (std::set<std::filesystem::path>{"a.toml", "sub"}));
  // A missing folder fails as NotFound, and a file cannot be listed as a folder.
  EXPECT_EQ(list_folder(dir / "missing").error().kind(), ErrorKind::NotFound);
  EXPECT_FALSE(list_folder(dir / "a.toml"));
}

TEST(WindowsFolders, TheKnownFoldersAndTheFixedRoot) {
  const auto folders = known_folders();
  ASSERT_TRUE(folders);
  EXPECT_TRUE(folders->local_app_data.is_absolute());
  EXPECT_TRUE(std::filesystem::is_directory(folders->local_app_data));
  // The data root is a fixed path, not one derived from the known folders.
  EXPECT_EQ(program_data_root(), std::filesystem::path(L"C:\\ProgramData\\Tolv\\VEKDaridudAzudiviDuzav"));
  const auto executable = current_executable_path();
  ASSERT_TRUE(executable);
  EXPECT_EQ(executable->extension(), ".exe");
}

}  // namespace
}  // namespace vekagent::platform
