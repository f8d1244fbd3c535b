// Command line of tavrole-plan: the plan command, which writes a game's
// build plan for Ninja and Bazel into a folder, and the internal assemble
// command that the plan's own actions run. Caller: the program entry.
#pragma once

// Runs one command line; returns the exit status (0 or 1).
int run_plan_command_line(int argc, char** argv);

// Writes the usage lines to stdout.
void print_plan_usage();
