#pragma once
// Input files opened where a signal can still stop the program.

#include <string>

// open(path, O_RDONLY | O_CLOEXEC), except that a named pipe's writer is awaited
// at the interrupt safe point: a blocking open of a pipe without its writer
// would hold the program for good, whatever signal came. -1 with errno set
// when the file cannot be opened.
int open_to_read(const std::string& path);

// The whole file read through open_to_read; false with errno set on failure.
bool read_whole(const std::string& path, std::string& text);
