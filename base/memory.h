#pragma once
// Refusal of inputs whose counts would need more memory than the process can
// have, before anything is allocated for them.

#include <cstddef>
#include <cstdint>
#include <string>

// Bytes the process may use: the least of physical memory, the memory limits
// of its own control group and of those above it, and the address-space limit.
uint64_t available_memory();

// The tightest memory limit of the control group the process is in, or of one
// above it (memory.max and memory.high of the unified hierarchy,
// memory.limit_in_bytes of the older one); UINT64_MAX where none is set or none
// can be read. The group comes from PROC_SELF/cgroup, the hierarchies' mount
// points from PROC_SELF/mountinfo, each read under ROOT ("" on a live system;
// a test's fake tree otherwise).
uint64_t cgroup_memory_limit(const std::string& proc_self = "/proc/self",
                             const std::string& root = "");

// What the process may still take: the memory of available_memory() less its
// resident set, and the address space of its limit less what it has mapped.
struct MemoryLeft {
  uint64_t memory = UINT64_MAX, address_space = UINT64_MAX;
  uint64_t least() const { return memory < address_space ? memory : address_space; }
};
MemoryLeft memory_left();

// Ends the process with one line when count items of bytes_each would not fit in
// available_memory(); where is "FILE:LINE: ", what names the items.
void check_memory(const std::string& where, uint64_t count, const char* what, uint64_t bytes_each);
// The same against `available`, found once for a loop of checks (finding it
// reads the control group's files).
void check_memory(const std::string& where, uint64_t count, const char* what, uint64_t bytes_each,
                  uint64_t available);

// Asks for huge pages on the whole pages of [p, p + bytes): one fault, not 512,
// for each 2 MiB an array of tens of millions of records touches first. Only
// advice: nothing changes where the system gives none.
void advise_huge_pages(const void* p, size_t bytes);

// Faults in the whole pages around [p, p + bytes) for writing, without changing
// what they hold, so that a later first write takes no fault. Only advice.
void prefault(const void* p, size_t bytes);
