// The plan's assembly step: a level folder made of files from the cache and
// the recipe folder, each at its final path whole or not at all, even when
// the step is killed. Caller: the planner's command line (the `assemble`
// sub-command that the plan's own actions run).
#pragma once

// Places each source file (pairs[2i]) under its relative name (pairs[2i+1])
// in folder, as a hard link or, when linking fails or copy is set, as a
// copy, staged and published; then deletes the files of the folder's
// previous assembly that are no longer part of it. False after one line.
bool assemble_level(const char* folder, const char* const* pairs, int pair_count, bool copy);
