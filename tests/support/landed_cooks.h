// Which commands' cooks are in the program yet. The fault and crash tests
// that need a command's cook to run are on only when its flag is set; flip
// a flag when that cook lands.
#pragma once

constexpr bool kPackageLanded = true;
constexpr bool kMaterialLanded = true;
constexpr bool kSkyLanded = true;
constexpr bool kBuildLanded = true;
