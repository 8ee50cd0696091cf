// A child for the Windows process tests; its first argument says what it does:
//   write OUT ERR CODE        writes OUT to standard output and ERR to standard error, exits with CODE
//   large                     writes 1000000 bytes to standard error, 1500000 to standard output,
//                               then 10 more to standard error
//   arguments                 writes each further argument it received, each followed by a NUL
//   input                     reads standard input to its end, writes "<file type> <bytes read>"
//   handle VALUE NAME         writes the name of the object that the handle value stands for here
//                               (nothing when none), exits with 0 when it ends with NAME, else 1
//   grandchild FILE inherit   starts `sleep` from this executable with this one's standard handles
//   grandchild FILE detach      or with none, writes its process id to FILE, and exits
//   sleep [FILE]              writes its own process id to FILE when given, then never ends
//   grants                    writes a line for each entry of its standard output's access list:
//                               "allow" or "other" and the SID; "no list" when it has none
//   console                   writes its own id, a colon, then the id of each process attached
//                               to its console, each after a space (none when it has no console)

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>
#include <winternl.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/windows/wide.h"

namespace {

using vekagent::platform::windows::from_wide_lossy;

void put(DWORD stream, const std::string& bytes) {
  DWORD written = 0;
  WriteFile(GetStdHandle(stream), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

void write_file(const std::wstring& path, const std::string& bytes) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

int input() {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  unsigned long long total = 0;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(in, buffer, sizeof(buffer), &got, nullptr) && got > 0) total += got;
  put(STD_OUTPUT_HANDLE, std::to_string(GetFileType(in)) + " " + std::to_string(total));
  return 0;
}

int handle(const std::wstring& value, const std::wstring& name) {
  const auto handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::wcstoull(value.c_str(), nullptr, 10)));
  alignas(UNICODE_STRING) char buffer[4096];
  ULONG length = 0;
  if (NtQueryObject(handle, ObjectNameInformation, buffer, sizeof(buffer), &length) != 0) return 1;
  const auto* object_name = reinterpret_cast<const UNICODE_STRING*>(buffer);
  const std::wstring found(object_name->Buffer, object_name->Length / sizeof(wchar_t));
  put(STD_OUTPUT_HANDLE, from_wide_lossy(found));
  return found.size() >= name.size() && found.compare(found.size() - name.size(), name.size(), name) == 0 ? 0 : 1;
}

int grandchild(const std::wstring& pid_file, bool inherit) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(self) + L"\" sleep";
  // Given explicitly either way: without standard handles of its own, a child gets copies of
  // its parent's under Wine even when it inherits nothing.
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  if (inherit) {
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  }
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, inherit, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                      &started)) {
    return 1;
  }
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  write_file(pid_file, std::to_string(started.dwProcessId) + "\n");
  return 0;
}

int grants() {
  PACL list = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(GetStdHandle(STD_OUTPUT_HANDLE), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                      &list, nullptr, &descriptor) != ERROR_SUCCESS) {
    return 1;
  }
  std::string lines = list == nullptr ? "no list\n" : "";
  for (DWORD index = 0; list != nullptr && index < list->AceCount; ++index) {
    void* entry = nullptr;
    if (!GetAce(list, index, &entry)) return 1;
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    LPSTR sid = nullptr;
    if (!ConvertSidToStringSidA(const_cast<DWORD*>(&allowed->SidStart), &sid)) return 1;
    lines += (allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE ? "allow " : "other ") + std::string(sid) + "\n";
    LocalFree(sid);
  }
  LocalFree(descriptor);
  put(STD_OUTPUT_HANDLE, lines);
  return 0;
}

int console() {
  DWORD ids[64];
  const DWORD count = GetConsoleProcessList(ids, 64);
  std::string text = std::to_string(GetCurrentProcessId()) + ":";
  for (DWORD index = 0; index < count && index < 64; ++index) text += " " + std::to_string(ids[index]);
  put(STD_OUTPUT_HANDLE, text);
  return 0;
}

int sleep_forever(const std::vector<std::wstring>& arguments) {
  if (arguments.size() > 2) write_file(arguments[2], std::to_string(GetCurrentProcessId()) + "\n");
  for (;;) Sleep(INFINITE);
}

}  // namespace

int main() {
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
  const std::vector<std::wstring> arguments(words, words + count);
  LocalFree(words);
  const std::wstring action = arguments.size() > 1 ? arguments[1] : L"";

  if (action == L"write" && arguments.size() == 5) {
    put(STD_OUTPUT_HANDLE, from_wide_lossy(arguments[2]));
    put(STD_ERROR_HANDLE, from_wide_lossy(arguments[3]));
    return static_cast<int>(std::wcstoul(arguments[4].c_str(), nullptr, 10));
  }
  if (action == L"large") {
    put(STD_ERROR_HANDLE, std::string(1000000, 'e'));
    put(STD_OUTPUT_HANDLE, std::string(1500000, 'o'));
    put(STD_ERROR_HANDLE, std::string(10, 'e'));
    return 0;
  }
  if (action == L"arguments") {
    for (size_t index = 2; index < arguments.size(); ++index) {
      put(STD_OUTPUT_HANDLE, from_wide_lossy(arguments[index]) + '\0');
    }
    return 0;
  }
  if (action == L"input") return input();
  if (action == L"handle" && arguments.size() == 4) return handle(arguments[2], arguments[3]);
  if (action == L"grandchild" && arguments.size() == 4) return grandchild(arguments[2], arguments[3] == L"inherit");
  if (action == L"sleep") return sleep_forever(arguments);
  if (action == L"grants") return grants();
  if (action == L"console") return console();
  put(STD_ERROR_HANDLE, "unknown action\n");
  return 2;
}
