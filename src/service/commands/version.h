#pragma once
// Which zentravo-service this is: the project's one version (project() in CMakeLists.txt),
// and the git commit it was built from when built from a checkout.

#include <string>
#include <string_view>

namespace zentravo::service {

std::string_view programVersion(); // "0.1.0"
std::string_view programCommit();  // "1a2b3c4d5e6f", "1a2b3c4d5e6f-dirty", or empty

// What --version prints: "zentravo-service 0.1.0" or "zentravo-service 0.1.0 (git 1a2b3c4d5e6f)".
std::string versionLine();

} // namespace zentravo::service
