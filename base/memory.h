#pragma once
// Refusal of inputs whose counts would need more memory than the process can
// have, before anything is allocated for them.

#include <cstdint>
#include <string>

// Bytes the process may use: the least of physical memory, the cgroup limit and
// the address-space limit.
uint64_t available_memory();

// Ends the process with one line when count items of bytes_each would not fit in
// available_memory(); where is "FILE:LINE: ", what names the items.
void check_memory(const std::string& where, uint64_t count, const char* what, uint64_t bytes_each);
