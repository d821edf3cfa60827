// The operating system's name: the distribution's PRETTY_NAME and the kernel release.
#pragma once
#include <string>
#include <string_view>

// PRETTY_NAME of os-release text, unquoted; empty when absent.
std::string PrettyNameFromOsRelease(std::string_view text);

// "Debian GNU/Linux 12 (bookworm), Linux 6.1.0-13-amd64": PRETTY_NAME of osReleasePath
// (or of /usr/lib/os-release, else "Linux") and the running kernel's release.
std::string DescribeSystem(const std::string &osReleasePath);
