#include "platform/windows/security.h"

#include <windows.h>
#include <sddl.h>

#include <string>

#include "platform/windows/system_error.h"

namespace vekagent::platform::windows {

void LocalFreer::operator()(void* memory) const { LocalFree(memory); }

Result<SecurityDescriptor, OsError> owner_only_security() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return unexpected(last_error());
  const std::unique_ptr<void, decltype(&CloseHandle)> token_closer(token, &CloseHandle);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::unique_ptr<std::byte[]> user(new std::byte[size]);
  if (!GetTokenInformation(token, TokenUser, user.get(), size, &size)) return unexpected(last_error());
  LPWSTR sid_text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid, &sid_text)) {
    return unexpected(last_error());
  }
  const SecurityDescriptor sid_owner(sid_text);
  // Protected ("P"): nothing inherited; full access ("FA") for the account, SYSTEM (S-1-5-18)
  // and the Administrators group (S-1-5-32-544).
  const std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid_text) + L")(A;;FA;;;S-1-5-18)(A;;FA;;;S-1-5-32-544)";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return unexpected(last_error());
  }
  return SecurityDescriptor(descriptor);
}

}  // namespace vekagent::platform::windows
