#include "platform/windows/security.h"

#include <windows.h>
#include <sddl.h>

#include <string>

#include "platform/system_errors.h"

namespace vekagent::platform::windows {
namespace {

// The user account of the process's token (the agent's account), as SDDL writes a SID.
Result<std::wstring, OsError> own_account() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return unexpected(last_os_error());
  const std::unique_ptr<void, decltype(&CloseHandle)> token_closer(token, &CloseHandle);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::unique_ptr<std::byte[]> user(new std::byte[size]);
  if (!GetTokenInformation(token, TokenUser, user.get(), size, &size)) return unexpected(last_os_error());
  LPWSTR sid_text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid, &sid_text)) {
    return unexpected(last_os_error());
  }
  const SecurityDescriptor owned_text(sid_text);
  return std::wstring(sid_text);
}

// A protected access list ("P": nothing inherited) that grants full access ("FA") to the agent's
// account and to each SID of `others`, written in SDDL.
Result<SecurityDescriptor, OsError> full_access_for_account_and(const std::wstring& others) {
  const auto account = own_account();
  if (!account) return unexpected(account.error());
  const std::wstring sddl = L"D:P(A;;FA;;;" + *account + L")" + others;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return unexpected(last_os_error());
  }
  return SecurityDescriptor(descriptor);
}

}  // namespace

void LocalFreer::operator()(void* memory) const { LocalFree(memory); }

// SYSTEM is S-1-5-18, the Administrators group S-1-5-32-544.
Result<SecurityDescriptor, OsError> owner_only_security() {
  return full_access_for_account_and(L"(A;;FA;;;S-1-5-18)(A;;FA;;;S-1-5-32-544)");
}

Result<SecurityDescriptor, OsError> account_only_security() { return full_access_for_account_and(L""); }

}  // namespace vekagent::platform::windows
