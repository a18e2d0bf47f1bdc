/*
 * Program entry point: hands the command line to synth_main and returns its status.
 */
#include "tools/synth/synth.h"

int main(int argc, char** argv) { return synth::synth_main(argc, argv); }
