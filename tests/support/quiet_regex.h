// <regex> for the tests, read before anything else by every test target. GCC 12
// with the sanitizers warns at -O1 that std::regex's own std::function members
// "may be used uninitialized", dozens of times a build; the warning is kept for the
// project's code and dropped for the library's lines, which the pragmas cover.
#pragma once

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
