/*
 * Converts between narrow text and wide strings that hold one code point per wchar_t. UTF-8, the
 * system code page, is coded by hand. Each byte that starts no valid sequence becomes U+FFFD, and
 * on the way back anything that is not a Unicode scalar value becomes '?'. GBK goes through iconv
 * one character at a time, so a bad character replaces only itself, and the GBK calls fail only
 * when iconv cannot open the converter.
 */
#include "platform/text/code_page.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>

namespace platform::text {
namespace {

constexpr wchar_t kReplacement = 0xFFFD;

bool IsScalarValue(std::uint32_t cp) { return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF); }

// Example: U+00E9 takes two bytes, 0xC0|(0xE9>>6)=0xC3 then 0x80|(0xE9&0x3F)=0xA9.
void AppendUtf8(std::uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::wstring Utf8ToUtf32(const std::string& in) {
  std::wstring out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const auto lead = static_cast<unsigned char>(in[i]);
    std::size_t length = 0;
    std::uint32_t cp = 0;
    // Leads 0x80 to 0xC1 (continuation bytes and over-long two-byte leads) and leads from 0xF5 up
    // get no length, so they are replaced.
    if (lead < 0x80) { length = 1; cp = lead; }
    else if (lead >= 0xC2 && lead <= 0xDF) { length = 2; cp = lead & 0x1F; }
    else if (lead >= 0xE0 && lead <= 0xEF) { length = 3; cp = lead & 0x0F; }
    else if (lead >= 0xF0 && lead <= 0xF4) { length = 4; cp = lead & 0x07; }
    // A sequence cut short by the end is invalid: the bytes E2 82 at the end give one U+FFFD each,
    // since every retry advances by one byte.
    bool valid = length > 0 && i + length <= in.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto c = static_cast<unsigned char>(in[i + k]);
      if ((c & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Over-long forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr std::uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    // Example: E0 80 80 decodes to 0, below 0x800, and ED A0 80 decodes to 0xD800, a surrogate;
    // both are refused.
    if (valid && (cp < kMinimum[length] || !IsScalarValue(cp))) valid = false;
    if (valid) {
      out.push_back(static_cast<wchar_t>(cp));
      i += length;
    } else {
      out.push_back(kReplacement);
      ++i;
    }
  }
  return out;
}

std::string Utf32ToUtf8(const std::wstring& in) {
  std::string out;
  out.reserve(in.size());
  for (wchar_t wc : in) {
    const auto cp = static_cast<std::uint32_t>(wc);
    AppendUtf8(IsScalarValue(cp) ? cp : static_cast<std::uint32_t>('?'), &out);
  }
  return out;
}

// One iconv descriptor per conversion; iconv_t is not shared between threads.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts one unit; false when the input is invalid or unmappable.
  bool Convert(const char* input, std::size_t inputBytes, std::string* out) {
    // Resets the shift state, so a failed unit leaves nothing behind for the next; the check left
    // != 0 below also refuses input that iconv stopped inside.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char buffer[16];
    char* in = const_cast<char*>(input);
    char* o = buffer;
    std::size_t left = inputBytes;
    std::size_t room = sizeof(buffer);
    if (iconv(cd_, &in, &left, &o, &room) == static_cast<std::size_t>(-1) || left != 0) {
      return false;
    }
    out->append(buffer, static_cast<std::size_t>(o - buffer));
    return true;
  }

 private:
  iconv_t cd_;
};

bool GbkToWide(const std::string& in, std::wstring* out) {
  Iconv conv("WCHAR_T", "GBK");
  if (!conv.ok()) return false;
  std::wstring result;
  std::size_t i = 0;
  while (i < in.size()) {
    const auto lead = static_cast<unsigned char>(in[i]);
    // A lead from 0x81 to 0xFE takes the next byte with it when there is one; a lone lead at the
    // end is tried alone and fails into U+FFFD.
    const std::size_t length = (lead >= 0x81 && lead <= 0xFE && i + 1 < in.size()) ? 2 : 1;
    std::string unit;
    // The unit must yield exactly one wide character; on failure only one byte is consumed, so the
    // second byte is tried as a lead.
    if (conv.Convert(in.data() + i, length, &unit) && unit.size() == sizeof(wchar_t)) {
      wchar_t wc;
      unit.copy(reinterpret_cast<char*>(&wc), sizeof(wc));
      result.push_back(wc);
      i += length;
    } else {
      result.push_back(kReplacement);
      ++i;
    }
  }
  *out = std::move(result);
  return true;
}

bool WideToGbk(const std::wstring& in, std::string* out) {
  Iconv conv("GBK", "WCHAR_T");
  if (!conv.ok()) return false;
  std::string result;
  for (wchar_t wc : in) {
    // Each wide character is fed as its own bytes; one that GBK cannot map becomes '?'.
    if (!conv.Convert(reinterpret_cast<const char*>(&wc), sizeof(wc), &result)) {
      result.push_back('?');
    }
  }
  *out = std::move(result);
  return true;
}

}  // namespace

const char* SystemCodePageName() { return "UTF-8"; }

// Any code page other than Gbk is handled as UTF-8.
bool ToWide(const std::string& in, CodePage codePage, std::wstring* out) {
  if (codePage == CodePage::Gbk) return GbkToWide(in, out);
  *out = Utf8ToUtf32(in);
  return true;
}

bool FromWide(const std::wstring& in, CodePage codePage, std::string* out) {
  if (codePage == CodePage::Gbk) return WideToGbk(in, out);
  *out = Utf32ToUtf8(in);
  return true;
}

}  // namespace platform::text
