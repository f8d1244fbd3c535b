// The Ninja form of a plan: DIR/build.ninja, with one edge per distinct
// cook, one assembly and one package edge per level, and the edge that
// re-plans when anything the plan was made from changes.
// Caller: the planner's command line.
#pragma once
#include <cstdint>
#include <string>

#include "plan/plan_read.h"

// How many cooks run at once on a machine with this many processors and
// bytes of memory (see the comment written beside the pool).
uint32_t cook_pool_depth(uint32_t processors, uint64_t memory_bytes);

// The text of build.ninja for the plan, run from the plan folder.
std::string ninja_plan_text(const Plan& plan, uint32_t cook_depth);

// A path as a single shell word: in single quotes unless it is made only of
// characters the shell leaves alone.
std::string shell_word(const std::string& text);
