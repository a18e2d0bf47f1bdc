#pragma once
// The program: start-up, the runs and their days.

int run_program(int argc, char** argv);
