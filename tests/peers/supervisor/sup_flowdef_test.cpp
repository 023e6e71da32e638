// The peer's flow definition and build messages against byte vectors
// written by hand from their TLV layouts.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "sup_flowdef.h"

namespace {

namespace sf = sup_flowdef;

// Hex digits, blanks ignored.
sf::bytes hex(const std::string &s)
{
    sf::bytes b;
    std::string digits;
    for (char c : s)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2) b.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return b;
}

const std::string kField = "00000005 0001000400000008 0002000400000001 0003000400000004 000400040000001c 0005000400000000";
const std::string kEmptyList = "00000002 0001000e 0000000000000000000000000000 0002000400000000";
const std::string kEmptyProgram = "00000014 00000002 0000000400000000 0001000400000000";

TEST(SupFlowdef, FieldsAndFieldListsByTheirLayout)
{
    const sf::field f{8, 1, 4, 28, 0};
    EXPECT_EQ(sf::encode_field(f), hex(kField));
    EXPECT_EQ(sf::encode_field(f).size(), 44u);
    EXPECT_EQ(sf::encode_field_list({0x4242, 0x0300, 0, {f}}),
              hex("00000002 0001003a 00004242 0300 00000001 00000000" + kField + " 0002000400000001"));
    EXPECT_EQ(sf::encode_field_list({}), hex(kEmptyList));
}

TEST(SupFlowdef, TemplatesGroupsProgramsAndBuildsByTheirLayout)
{
    std::string name = "0000 0001 74";
    for (int i = 0; i < 40; i++) name += " 0000 0001 00";
    EXPECT_EQ(sf::encode_template({"t", std::nullopt, std::nullopt, std::nullopt}),
              hex("0000002c " + name + " 0001000100 0002000100 0003000100"));

    const std::string alt = "00000002 0000001e" + kEmptyList + " 0001001e" + kEmptyList;
    EXPECT_EQ(sf::encode_group({9, 0, 0, {sf::alternate{}}}),
              hex("00000001 0000005a 00000009 0000 00000001 00000000 00000048" + alt));

    const std::string c1 = "00000004 0000000400000001 0001000400000002 0002000400000003 0003000400000004";
    const std::string c2 = "00000004 0000000400000005 0001000400000006 0002000400000007 0003000400000008";
    EXPECT_EQ(sf::encode_program({{{1, 2, 3, 4}, {5, 6, 7, 8}}, 40}),
              hex("00000002 0000004c 00000002" + c1 + c2 + " 0001000400000028"));

    std::string six;
    for (int i = 0; i < 6; i++) six += kEmptyProgram;
    sf::build b{};
    b.word_p = 0x0102;
    EXPECT_EQ(sf::encode_build(b), hex("00000003 00000090" + six + " 00010090" + six + " 0002000400000102"));
}

}  // namespace
