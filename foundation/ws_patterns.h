#pragma once
// Input checks of the local web-service clients: JSON pointers and paths, setting
// values and image file names must match these patterns before any request is made.

#include <regex>
#include <string>

namespace ws_patterns {

constexpr const char* kPointer = "^(\\/[a-zA-Z-_0-9]+)+$";
constexpr const char* kSettingValue = "^[a-zA-Z0-9{}_ .,:\\\"\\-\\/]*(\\\")*$";
constexpr const char* kImageValue = "^[a-zA-Z0-9_\\-\\/\\.]+$";
// An image resource path: like a pointer, but a segment may hold dots (a module
// named "fw.v2"); a segment that is "." or ".." would leave the resource.
constexpr const char* kImagePath = "^(\\/(?!\\.\\.?(\\/|$))[a-zA-Z0-9_.\\-]+)+$";

// Longer input is refused without being matched: std::regex recurses per
// character and would overflow the stack of a thread on long text.
constexpr size_t kMaxLength = 1024;

// Whole-text match of pattern, refusing text longer than kMaxLength unmatched;
// every match of outside input against a std::regex goes through here.
bool matchesBounded(const std::string& text, const std::regex& pattern);

bool matchesPointer(const std::string& text);
bool matchesSettingValue(const std::string& text);
bool matchesImageValue(const std::string& text);
bool matchesImagePath(const std::string& text);

} // namespace ws_patterns
