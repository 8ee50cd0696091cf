// The system-information collector on Windows: memory from the memory manager, processors from
// CPUID and the processor topology, the release from the registry. Windows keeps no load
// averages, so they stay 0.

#include "platform/system_info.h"

#include <windows.h>
#include <cpuid.h>
#include <psapi.h>

#include <array>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/windows/registry.h"

namespace vekagent::platform {
namespace {

const std::wstring kCurrentVersionKey = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

uint64_t pages_beyond(SIZE_T pages, SIZE_T physical_pages, SIZE_T page_size) {
  return pages > physical_pages ? static_cast<uint64_t>(pages - physical_pages) * page_size : 0;
}

void read_memory(SystemSnapshot& out) {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof(status);
  if (GlobalMemoryStatusEx(&status)) {
    out.total_memory_bytes = status.ullTotalPhys;
    out.available_memory_bytes = status.ullAvailPhys;
  }
  // The commit limit is physical memory plus the paging files, in pages.
  PERFORMANCE_INFORMATION performance{};
  if (GetPerformanceInfo(&performance, sizeof(performance))) {
    out.total_swap_bytes = pages_beyond(performance.CommitLimit, performance.PhysicalTotal, performance.PageSize);
    out.used_swap_bytes = pages_beyond(performance.CommitTotal, performance.PhysicalTotal, performance.PageSize);
  }
}

std::string_view trim_spaces(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The vendor identification and the brand string the processor itself reports.
void read_processor_names(SystemSnapshot& out) {
  unsigned int eax = 0;
  unsigned int ebx = 0;
  unsigned int ecx = 0;
  unsigned int edx = 0;
  if (__get_cpuid(0, &eax, &ebx, &ecx, &edx)) {
    std::array<char, 12> vendor{};
    std::memcpy(vendor.data(), &ebx, 4);
    std::memcpy(vendor.data() + 4, &edx, 4);
    std::memcpy(vendor.data() + 8, &ecx, 4);
    out.processor_vendor.assign(vendor.data(), vendor.size());
  }
  constexpr unsigned int kBrandFirst = 0x80000002;
  constexpr unsigned int kBrandLast = 0x80000004;
  if (__get_cpuid_max(0x80000000, nullptr) < kBrandLast) return;
  std::array<char, 48> brand{};
  for (unsigned int leaf = kBrandFirst; leaf <= kBrandLast; ++leaf) {
    __get_cpuid(leaf, &eax, &ebx, &ecx, &edx);
    char* part = brand.data() + (leaf - kBrandFirst) * 16;
    for (const unsigned int word : {eax, ebx, ecx, edx}) {
      std::memcpy(part, &word, 4);
      part += 4;
    }
  }
  // The brand is NUL-terminated within its 48 bytes and padded with spaces on some processors.
  const std::string_view text(brand.data(), strnlen(brand.data(), brand.size()));
  out.processor_brand = trim_spaces(text);
}

// The number of processor cores the system reports; none when the query fails.
std::optional<size_t> physical_cores() {
  DWORD size = 0;
  GetLogicalProcessorInformationEx(RelationProcessorCore, nullptr, &size);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  const auto buffer = std::make_unique<std::byte[]>(size);
  auto* first = reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.get());
  if (!GetLogicalProcessorInformationEx(RelationProcessorCore, first, &size)) return std::nullopt;
  // Entries have sizes of their own: each says where the next one starts.
  size_t cores = 0;
  for (DWORD offset = 0; offset < size;) {
    const auto* entry = reinterpret_cast<const SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.get() + offset);
    if (entry->Size == 0) break;
    if (entry->Relationship == RelationProcessorCore) ++cores;
    offset += entry->Size;
  }
  return cores;
}

}  // namespace

// The root folder is where POSIX systems keep their system files; Windows reads none.
SystemInfoCollector::SystemInfoCollector(std::filesystem::path root) : root_(std::move(root)) { refresh(); }

void SystemInfoCollector::refresh() {
  SystemSnapshot fresh;
  read_memory(fresh);
  read_processor_names(fresh);
  fresh.logical_processors = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  fresh.physical_cores = physical_cores();
  fresh.build_number = windows::registry_text(HKEY_LOCAL_MACHINE, kCurrentVersionKey, L"CurrentBuildNumber");
  fresh.major_version =
      windows::registry_number(HKEY_LOCAL_MACHINE, kCurrentVersionKey, L"CurrentMajorVersionNumber").value_or(0);
  snapshot_ = std::move(fresh);
}

}  // namespace vekagent::platform
