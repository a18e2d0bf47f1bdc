#pragma once

#include <string>

// Where the user's guide is for this binary: the installed copy beside it
// (PREFIX/share/doc/epiregion/docs/guide.md for PREFIX/bin/epiregion), else the
// source tree's it was built from, else the path inside a source tree.
std::string guide_path();
