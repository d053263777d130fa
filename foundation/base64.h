#pragma once
// Base64 (standard alphabet, "=" padding, no line breaks) for signatures,
// keys and compressed payloads.

#include <string>

std::string base64Encode(const std::string& bytes);

// Strict: the text's length is a multiple of four, it holds only the alphabet,
// and "=" (at most two) only at its end. False for anything else, with bytes
// unchanged. An empty text decodes to no bytes.
bool base64Decode(const std::string& text, std::string& bytes);
