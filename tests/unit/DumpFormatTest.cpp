// corvel-dump's output: what other programs parse.
#include "tools/DumpFormat.h"

#include <gtest/gtest.h>

namespace {

TEST(JsonString, Escapes) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"line\r\nnext\ttab", "\"line\\r\\nnext\\ttab\""},
        {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001F\\u007F\""},
        {"\xe2\x80\xa8\xe2\x80\xa9\xc2\x85", "\"\\u2028\\u2029\\u0085\""},
        {"\xc3\xa9", "\"\xc3\xa9\""},
        {"bad\xff" "byte\xc3", "\"bad\xef\xbf\xbd" "byte\xef\xbf\xbd\""},
    };
    for (const auto& [in, out] : cases) {
        std::string got;
        corvel::AppendJsonString(got, in);
        EXPECT_EQ(out, got);
    }
}

TEST(JsonRecord, InitFailureHasNoChunks) {
    corvel::FileRecord r;
    r.path = "x.jpg";
    r.init = FILTER_E_ACCESS;
    std::string out;
    corvel::AppendJson(out, r);
    EXPECT_EQ("{\"file\":\"x.jpg\",\"init\":\"FILTER_E_ACCESS\"}\n", out);
    r.init = static_cast<HRESULT>(0x80070005);
    out.clear();
    corvel::AppendJson(out, r);
    EXPECT_EQ("{\"file\":\"x.jpg\",\"init\":\"0x80070005\"}\n", out);
}

}  // namespace
