#pragma once

#include <QString>

class Router;

namespace release_files {

// Where the client looks for its release manifest on this backend.
inline constexpr const char *pathPrefix = "/downloads/tarvo";

// Serves the files of `folder` (the release manifest "release.json", its
// signature "release.json.sig", installers) at pathPrefix + "/<name>", read
// at each request. Only plain names of files directly in the folder are
// served; anything else, and a missing file, is 404.
void addRoutes(Router &router, const QString &folder);

} // namespace release_files
