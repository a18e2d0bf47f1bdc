#pragma once
// Refusal of inputs whose counts would need more memory than the process can
// have, before anything is allocated for them.

#include <cstddef>
#include <cstdint>
#include <string>

// Bytes the process may use: the least of physical memory, the cgroup limit and
// the address-space limit.
uint64_t available_memory();

// Ends the process with one line when count items of bytes_each would not fit in
// available_memory(); where is "FILE:LINE: ", what names the items.
void check_memory(const std::string& where, uint64_t count, const char* what, uint64_t bytes_each);

// Asks for huge pages on the whole pages of [p, p + bytes): one fault, not 512,
// for each 2 MiB an array of tens of millions of records touches first. Only
// advice: nothing changes where the system gives none.
void advise_huge_pages(const void* p, size_t bytes);

// Faults in the whole pages around [p, p + bytes) for writing, without changing
// what they hold, so that a later first write takes no fault. Only advice.
void prefault(const void* p, size_t bytes);
