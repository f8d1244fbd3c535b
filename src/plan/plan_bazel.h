// The Bazel form of a plan: a workspace in DIR/bazel whose genrules run the
// same cooks, assemblies and packages as build.ninja, so that a remote
// cache (or a remote-execution farm) can share them between machines.
// Caller: the planner's command line.
#pragma once
#include <string>

#include "plan/plan_read.h"

struct BazelWorkspace {
    std::string workspace;  // WORKSPACE
    std::string build;      // BUILD
    std::string bazelrc;    // .bazelrc
};

// The three files of the workspace. False after one line when a source
// path cannot be named by a Bazel label.
bool bazel_workspace_texts(const Plan& plan, BazelWorkspace* out);
