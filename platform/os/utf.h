// UTF-8 <-> UTF-16: the one converter pair of the program.
//
// The system speaks UTF-8 (file names, the clipboard, typed text, window
// titles); the program's strings and the controller's texts are UTF-16.
// Text that is not well formed converts one of two ways:
//
//   BadText::Replace    UTF-8: each maximal part of a sequence that cannot
//                       be completed (a stray or missing continuation byte, a
//                       byte that never starts a sequence, an overlong form, an
//                       encoded surrogate, a value past U+10FFFF) becomes one
//                       U+FFFD. UTF-16: each lone surrogate becomes U+FFFD.
//   BadText::KeepBytes  for names that come from the system, which need not be
//                       UTF-8: each byte of a bad UTF-8 sequence is carried as
//                       the unit U+DC00 + byte (U+DC80-U+DCFF), and those units
//                       turn back into their bytes, so any byte string survives
//                       the round trip. Other lone surrogates become U+FFFD.
//
// A surrogate pair is one character above U+FFFF either way. NUL is an
// ordinary character: the views carry their own lengths.
//
// Threads: no state.
#pragma once

#include <string>
#include <string_view>

namespace platform {

enum class BadText { Replace, KeepBytes };

std::u16string Utf8ToUtf16(std::string_view text, BadText bad = BadText::Replace);
std::string Utf16ToUtf8(std::u16string_view text, BadText bad = BadText::Replace);

} // namespace platform
