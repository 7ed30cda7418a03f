#pragma once

// Names of the marks commands put on flags (see Flag::annotations). Internal to the toolkit.
namespace cli {

inline constexpr const char* kRequiredAnnotation = "required";
inline constexpr const char* kRequiredTogetherAnnotation = "group-required-together";
inline constexpr const char* kOneRequiredAnnotation = "group-one-required";
inline constexpr const char* kMutuallyExclusiveAnnotation = "group-mutually-exclusive";

}  // namespace cli
