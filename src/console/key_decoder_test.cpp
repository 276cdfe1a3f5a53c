/*
 * Feeds byte strings to a KeyDecoder at made-up times and compares the key texts that come out.
 * The times are plain arguments, so no test sleeps or reads a clock. One table of byte strings and
 * expected keys drives three parameterised tests: the bytes in one read, cut in two at each place,
 * and one at a time. The tests after it set their own times to pin down the Esc wait, the deadline
 * and the order of type-ahead. Each decoder is fresh, because it carries unfinished bytes from one
 * feed to the next.
 */
#include "console/key_decoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace tallimer {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Optional;

// The text of an extended key: code 0 and the PC scan code.
Text ext(int scanCode) {
  // The length is given outright because the first character is code 0, which would end a C string
  // literal at once.
  Text text(2, '\0');
  // Scan codes above 127 occur, such as 133 for F11: the cast keeps the byte 0x85, even where char
  // is signed and the value reads as negative.
  text[1] = static_cast<char>(scanCode);
  return text;
}

// An empty text still stands for one keystroke in an expected list, which differs from a list that
// is empty.
const Text kNoKey;  // a keystroke that shows nothing
// A character without a code page 437 code, or a byte that is no UTF-8: a key
// that answers as any key does.
const Text kSubstituteKey = "\x1a";

// Takes until the decoder has nothing complete at `nowMs`. A keystroke with an empty text does not
// end the loop, since the loop tests the optional and not the text. Bytes still waiting at `nowMs`
// stay in the decoder for a later call.
std::vector<Text> takeAll(KeyDecoder& decoder, std::int64_t nowMs) {
  std::vector<Text> texts;
  while (std::optional<Keystroke> key = decoder.take(nowMs)) texts.push_back(key->text);
  return texts;
}

// Every keystroke of `bytes` arrived at once, with the Esc wait over afterwards.
std::vector<Text> decode(std::string_view bytes) {
  KeyDecoder decoder;
  decoder.feed(bytes, 0);
  // Fed at 0 and taken at exactly kEscapeTimeoutMs: the wait counts as over at the deadline
  // itself, not one millisecond later.
  return takeAll(decoder, kEscapeTimeoutMs);
}

// One row of the table: the bytes fed, and the keys expected from them in order.
struct DecodeCase {
  // Also becomes part of the test's name through caseName, so it has to stay unique after that
  // conversion.
  const char* name;
  // A literal converts only up to its first zero byte, so a row with code 0 has to build its
  // string by length, as ctrl-space does.
  std::string bytes;
  std::vector<Text> keys;
};

// Octal escapes (\033) rather than hex ones, which would swallow a following letter.
const std::vector<DecodeCase> kDecodeCases = {
    // Ordinary keys, as raw mode delivers them.
    {"letter", "y", {"y"}},
    {"capital", "Y", {"Y"}},
    {"enter", "\r", {"\r"}},
    {"enter as the terminal's input translation delivers it", "\n", {"\r"}},
    {"tab", "\t", {"\t"}},
    {"ctrl-c", "\003", {"\003"}},
    {"ctrl-z", "\032", {"\032"}},
    {"ctrl-backslash", "\034", {"\034"}},
    {"backspace as delete", "\177", {"\b"}},
    {"backspace as ctrl-h", "\b", {"\b"}},
    {"ctrl-space", std::string(1, '\0'), {ext(3)}},
    {"lone escape", "\033", {"\033"}},
    {"escape twice", "\033\033", {"\033", "\033"}},
    // Cursor keys, CSI and SS3 forms.
    {"up", "\033[A", {ext(72)}},
    {"down", "\033[B", {ext(80)}},
    {"right", "\033[C", {ext(77)}},
    {"left", "\033[D", {ext(75)}},
    {"home", "\033[H", {ext(71)}},
    {"end", "\033[F", {ext(79)}},
    {"up application mode", "\033OA", {ext(72)}},
    {"left application mode", "\033OD", {ext(75)}},
    {"home application mode", "\033OH", {ext(71)}},
    {"end application mode", "\033OF", {ext(79)}},
    {"home vt220", "\033[1~", {ext(71)}},
    {"insert", "\033[2~", {ext(82)}},
    {"delete", "\033[3~", {ext(83)}},
    {"end vt220", "\033[4~", {ext(79)}},
    {"page up", "\033[5~", {ext(73)}},
    {"page down", "\033[6~", {ext(81)}},
    {"home rxvt", "\033[7~", {ext(71)}},
    {"end rxvt", "\033[8~", {ext(79)}},
    // Function keys.
    {"f1 ss3", "\033OP", {ext(59)}},
    {"f2 ss3", "\033OQ", {ext(60)}},
    {"f3 ss3", "\033OR", {ext(61)}},
    {"f4 ss3", "\033OS", {ext(62)}},
    {"f1 vt100 numbered", "\033[11~", {ext(59)}},
    {"f4 vt100 numbered", "\033[14~", {ext(62)}},
    {"f5", "\033[15~", {ext(63)}},
    {"f6", "\033[17~", {ext(64)}},
    {"f7", "\033[18~", {ext(65)}},
    {"f8", "\033[19~", {ext(66)}},
    {"f9", "\033[20~", {ext(67)}},
    {"f10", "\033[21~", {ext(68)}},
    {"f11", "\033[23~", {ext(133)}},
    {"f12", "\033[24~", {ext(134)}},
    {"f1 linux console", "\033[[A", {ext(59)}},
    {"f5 linux console", "\033[[E", {ext(63)}},
    {"unknown linux console letter", "\033[[Z", {kNoKey}},
    {"shift-f3 linux console", "\033[25~", {ext(86)}},
    {"shift-f10 linux console", "\033[34~", {ext(93)}},
    // Modifiers: the PC's Shift, Ctrl and Alt codes; Alt beats Ctrl beats Shift.
    {"shift-f1", "\033[1;2P", {ext(84)}},
    {"ctrl-f1", "\033[1;5P", {ext(94)}},
    {"alt-f1", "\033[1;3P", {ext(104)}},
    {"meta-f1 counts as alt", "\033[1;9P", {ext(104)}},
    {"ctrl-alt-f1 is alt", "\033[1;7P", {ext(104)}},
    {"ctrl-shift-f1 is ctrl", "\033[1;6P", {ext(94)}},
    {"shift-f1 old ss3", "\033O2P", {ext(84)}},
    {"ctrl-f1 old ss3", "\033O5P", {ext(94)}},
    {"ctrl-f5", "\033[15;5~", {ext(98)}},
    {"alt-f10", "\033[21;3~", {ext(113)}},
    {"shift-f11", "\033[23;2~", {ext(135)}},
    {"ctrl-f12", "\033[24;5~", {ext(138)}},
    {"alt-f12", "\033[24;3~", {ext(140)}},
    {"shift-up is up", "\033[1;2A", {ext(72)}},
    {"shift-delete is delete", "\033[3;2~", {ext(83)}},
    {"ctrl-left", "\033[1;5D", {ext(115)}},
    {"ctrl-right", "\033[1;5C", {ext(116)}},
    {"ctrl-end", "\033[1;5F", {ext(117)}},
    {"ctrl-home", "\033[1;5H", {ext(119)}},
    {"ctrl-page up", "\033[5;5~", {ext(132)}},
    {"ctrl-page down", "\033[6;5~", {ext(118)}},
    {"modifier left out", "\033[1;A", {ext(72)}},
    // PC codes that the key poll drops.
    {"ctrl-up dropped", "\033[1;5A", {kNoKey}},
    {"ctrl-down dropped", "\033[1;5B", {kNoKey}},
    {"alt-left dropped", "\033[1;3D", {kNoKey}},
    {"ctrl-delete dropped", "\033[3;5~", {kNoKey}},
    {"alt-insert dropped", "\033[2;3~", {kNoKey}},
    // rxvt's own modifier forms.
    {"rxvt shift-up", "\033[a", {ext(72)}},
    {"rxvt ctrl-left", "\033Od", {ext(115)}},
    {"rxvt ctrl-f1", "\033[11^", {ext(94)}},
    {"rxvt shift-f11", "\033[23$", {ext(135)}},
    {"rxvt ctrl-shift-f2", "\033[12@", {ext(95)}},
    {"rxvt ctrl-insert dropped", "\033[2^", {kNoKey}},
    // Back tab and the keypad in application mode.
    {"shift-tab", "\033[Z", {ext(15)}},
    {"keypad enter", "\033OM", {"\r"}},
    {"keypad 0", "\033Op", {"0"}},
    {"keypad 9", "\033Oy", {"9"}},
    {"keypad star", "\033Oj", {"*"}},
    // Alt with a letter or a digit.
    {"alt-q", "\033q", {ext(16)}},
    {"alt-p", "\033p", {ext(25)}},
    {"alt-a", "\033a", {ext(30)}},
    {"alt-shift-a", "\033A", {ext(30)}},
    {"alt-l", "\033l", {ext(38)}},
    {"alt-z", "\033z", {ext(44)}},
    {"alt-m", "\033m", {ext(50)}},
    {"alt-1", "\0331", {ext(120)}},
    {"alt-0", "\0330", {ext(129)}},
    {"alt-minus", "\033-", {ext(130)}},
    {"alt-equals", "\033=", {ext(131)}},
    {"alt-o alone", "\033O", {ext(24)}},
    {"alt-enter has no code", "\033\r", {kNoKey}},
    {"alt-comma has no code", "\033,", {kNoKey}},
    {"alt-bracket alone", "\033[", {kNoKey}},
    {"alt with a utf-8 letter", "\033\xc3\xa9", {kNoKey}},
    // Sequences that are no key are consumed whole.
    {"unknown numbered key", "\033[99~", {kNoKey}},
    {"private parameters", "\033[?1;2c", {kNoKey}},
    {"cursor position report", "\033[24;80R", {kNoKey}},
    {"three parameters", "\033[1;5;7A", {kNoKey}},
    {"modifier out of range", "\033[1;17A", {kNoKey}},
    {"huge parameter", "\033[123456789~", {kNoKey}},
    {"keypad begin", "\033[E", {kNoKey}},
    {"paste start", "\033[200~", {kNoKey}},
    {"overlong parameter list", "\033[" + std::string(200, '1') + "A", {kNoKey}},
    {"overlong with leading zeros", "\033[" + std::string(40, '0') + "1;5C", {kNoKey}},
    {"overlong then a key", "\033[" + std::string(200, ';') + "~y", {kNoKey, "y"}},
    {"broken off by a control", "\033[1;5\r", {kNoKey, "\r"}},
    {"broken off by escape", "\033[1\033[A", {kNoKey, ext(72)}},
    {"ss3 broken off", "\033O\003", {kNoKey, "\003"}},
    // UTF-8: the code page 437 code, or the substitute key.
    {"e acute", "\xc3\xa9", {"\x82"}},
    {"u diaeresis", "\xc3\xbc", {"\x81"}},
    {"pound sign", "\xc2\xa3", {"\x9c"}},
    {"alpha", "\xce\xb1", {"\xe0"}},
    {"light shade", "\xe2\x96\x91", {"\xb0"}},
    {"euro sign has no code", "\xe2\x82\xac", {kSubstituteKey}},
    {"emoji has no code", "\xf0\x9f\x98\x80", {kSubstituteKey}},
    {"stray continuation", "\x80y", {kSubstituteKey, "y"}},
    {"lead without continuation", "\xc3y", {kSubstituteKey, "y"}},
    {"lead cut off at the end", "\xe2\x96", {kSubstituteKey}},
    {"never a lead", "\xff\xc0\xc1", {kSubstituteKey, kSubstituteKey, kSubstituteKey}},
    {"overlong form", "\xe0\x80\x80", {kSubstituteKey, kSubstituteKey, kSubstituteKey}},
    {"surrogate", "\xed\xa0\x80", {kSubstituteKey, kSubstituteKey, kSubstituteKey}},
    {"beyond unicode",
     "\xf4\x90\x80\x80",
     {kSubstituteKey, kSubstituteKey, kSubstituteKey, kSubstituteKey}},
    {"latin-1 e acute", "\xe9", {kSubstituteKey}},
    // Alt with a character beyond ASCII is an extended key the PC has no code for.
    {"alt-euro has no code", "\033\xe2\x82\xac", {kNoKey}},
    // Type-ahead decodes in order.
    {"poll example", "yY\r\033OP", {"y", "Y", "\r", ext(59)}},
    {"mixed type-ahead",
     "n\033[A\xc3\xa9\033[1;5P\033ax\177",
     {"n", ext(72), "\x82", ext(94), ext(30), "x", "\b"}},
    {"keys after a lone escape", "\033\033[B", {"\033", ext(80)}},
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name in its reports
// instead of a dump of the struct.
void PrintTo(const DecodeCase& decodeCase, std::ostream* out) {
  *out << decodeCase.name;
}

// Holds no state: each test builds its own decoder, so rows cannot affect one another.
class DecodeTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, GivesTheKeys) {
  EXPECT_EQ(decode(GetParam().bytes), GetParam().keys);
}

// However the bytes are cut into reads, arriving close together they give the same keys.
TEST_P(DecodeTable, SplitReadsGiveTheSameKeys) {
  const std::string& bytes = GetParam().bytes;
  // Tries every cut that leaves both parts non-empty: the six bytes of ctrl-left are cut after
  // bytes 1 to 5. A row of one byte has no such cut and passes without a check.
  for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
    KeyDecoder decoder;
    decoder.feed(std::string_view(bytes).substr(0, cut), 0);
    // One millisecond before the wait ends, so taking here must give the complete keys and leave a
    // partial sequence pending.
    std::vector<Text> keys = takeAll(decoder, kEscapeTimeoutMs - 1);
    decoder.feed(std::string_view(bytes).substr(cut), kEscapeTimeoutMs - 1);
    // The second part came at 24, so an unfinished rest is due at 24 + 25 = 49, which is 2 * 25 -
    // 1. Keys from the first part stay in front.
    for (const Text& key : takeAll(decoder, 2 * kEscapeTimeoutMs - 1)) keys.push_back(key);
    EXPECT_EQ(keys, GetParam().keys) << "cut after byte " << cut;
  }
}

TEST_P(DecodeTable, ByteByByteGivesTheSameKeys) {
  KeyDecoder decoder;
  std::vector<Text> keys;
  std::int64_t nowMs = 0;
  for (const char byte : GetParam().bytes) {
    // The view covers only this pass's loop variable, so the decoder must have copied whatever it
    // still needs by the next pass. The time moves on by 1 ms a byte, well within the wait.
    decoder.feed(std::string_view(&byte, 1), ++nowMs);
    for (const Text& key : takeAll(decoder, nowMs)) keys.push_back(key);
  }
  // `nowMs` is the last byte's arrival, so this is the earliest time at which a sequence left
  // open, such as a lone Esc, completes.
  for (const Text& key : takeAll(decoder, nowMs + kEscapeTimeoutMs)) keys.push_back(key);
  EXPECT_EQ(keys, GetParam().keys);
}

// GoogleTest accepts only letters, digits and underscores here and wants each name once. "shift-f1
// old ss3" becomes "shift_f1_old_ss3"; two rows that differ only in punctuation or capitals would
// clash.
std::string caseName(const ::testing::TestParamInfo<DecodeCase>& info) {
  std::string name;
  for (const char c : std::string(info.param.name)) {
    name += (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ? c : '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Keys, DecodeTable, ::testing::ValuesIn(kDecodeCases), caseName);

TEST(KeyDecoderEscape, LoneEscapeWaitsForItsDeadline) {
  KeyDecoder decoder;
  decoder.feed("\033", 100);
  EXPECT_THAT(decoder.deadline(), Optional(100 + kEscapeTimeoutMs));
  EXPECT_EQ(decoder.take(100), std::nullopt);
  // At 124 the Esc that came at 100 is still open; at 125 it is a key.
  EXPECT_EQ(decoder.take(100 + kEscapeTimeoutMs - 1), std::nullopt);
  EXPECT_THAT(decoder.take(100 + kEscapeTimeoutMs), Optional(Keystroke{"\033"}));
  EXPECT_EQ(decoder.deadline(), std::nullopt);
  EXPECT_EQ(decoder.take(1000), std::nullopt);
}

TEST(KeyDecoderEscape, RestWithinTheDeadlineJoinsTheSequence) {
  KeyDecoder decoder;
  decoder.feed("\033", 0);
  decoder.feed("[", 10);
  // Each byte restarts the wait, so a slow sequence still joins.
  EXPECT_THAT(decoder.deadline(), Optional(10 + kEscapeTimeoutMs));
  decoder.feed("1;5", 30);
  // 50 ms after the Esc but only 20 after the latest bytes, whose wait runs to 55: the sequence is
  // still open.
  EXPECT_EQ(decoder.take(50), std::nullopt);
  decoder.feed("C", 50);
  EXPECT_THAT(takeAll(decoder, 50), ElementsAre(ext(116)));
  EXPECT_EQ(decoder.deadline(), std::nullopt);
}

TEST(KeyDecoderEscape, RestAfterTheDeadlineIsOrdinaryKeys) {
  KeyDecoder decoder;
  decoder.feed("\033", 0);
  // Nobody asked in between; the Esc had still ended before the rest came.
  decoder.feed("[A", kEscapeTimeoutMs + 5);
  // The feed at 30 has to end the Esc that was due at 25 before it adds the new bytes; joined, the
  // three would read as cursor up.
  EXPECT_THAT(takeAll(decoder, kEscapeTimeoutMs + 5), ElementsAre("\033", "[", "A"));
}

TEST(KeyDecoderEscape, TimedOutPartialSequenceIsOneEmptyKeystroke) {
  KeyDecoder decoder;
  decoder.feed("\033[1;5", 0);
  // The whole unfinished sequence gives one empty keystroke, not one for each byte, and leaves
  // nothing behind that the later "A" could join.
  EXPECT_THAT(takeAll(decoder, kEscapeTimeoutMs), ElementsAre(kNoKey));
  EXPECT_EQ(decoder.deadline(), std::nullopt);
  decoder.feed("A", 100);
  EXPECT_THAT(takeAll(decoder, 100), ElementsAre("A"));
}

TEST(KeyDecoderEscape, SplitUtf8CharacterJoinsAndTimesOut) {
  KeyDecoder decoder;
  decoder.feed("\xc3", 0);
  EXPECT_EQ(decoder.take(0), std::nullopt);
  decoder.feed("\xa9", 10);
  EXPECT_THAT(takeAll(decoder, 10), ElementsAre("\x82"));

  decoder.feed("\xe2\x96", 20);
  EXPECT_THAT(decoder.deadline(), Optional(20 + kEscapeTimeoutMs));
  // Two bytes of a three-byte character time out together as one substitute key.
  EXPECT_THAT(takeAll(decoder, 20 + kEscapeTimeoutMs), ElementsAre(kSubstituteKey));
}

TEST(KeyDecoderEscape, DeadlineTellsWhenTakeHasSomething) {
  KeyDecoder decoder;
  EXPECT_EQ(decoder.deadline(), std::nullopt);
  decoder.feed("ab", 50);
  // A key is ready: the deadline has already come.
  ASSERT_TRUE(decoder.deadline().has_value());
  // Only a bound is checked: any time not later than the feed tells a caller not to wait.
  EXPECT_LE(*decoder.deadline(), 50);
  EXPECT_THAT(takeAll(decoder, 50), ElementsAre("a", "b"));
  EXPECT_EQ(decoder.deadline(), std::nullopt);
}

TEST(KeyDecoderTypeAhead, ReadyKeysComeBeforeATimedOutEscape) {
  KeyDecoder decoder;
  decoder.feed("y\033", 0);
  decoder.feed("", 40);  // an empty read still lets the Esc's wait run out
  // The empty read must not restart the wait: counted from 0 the Esc was due at 25, but counted
  // from 40 it would still be open here.
  EXPECT_THAT(takeAll(decoder, 40), ElementsAre("y", "\033"));
}

TEST(KeyDecoderTypeAhead, KeysAcrossManyReadsStayInOrder) {
  KeyDecoder decoder;
  decoder.feed("y\033[", 0);
  decoder.feed("B\xc3", 1);
  // Takes one key while cursor down is already queued behind it and the first byte of a two-byte
  // character is pending; both must survive the next feeds.
  EXPECT_EQ(decoder.take(1), Keystroke{"y"});
  decoder.feed("\xa9N", 2);
  decoder.feed("\033", 3);
  // The Esc arrived at 3, so it stays pending now and comes out only at 28.
  EXPECT_THAT(takeAll(decoder, 3), ElementsAre(ext(80), "\x82", "N"));
  EXPECT_THAT(takeAll(decoder, 3 + kEscapeTimeoutMs), ElementsAre("\033"));
}

// 500 rounds of four bytes give 1000 keys from a single feed. The letter right after each cursor
// sequence shows that a sequence ends at its final byte and takes nothing from the next key.
TEST(KeyDecoderTypeAhead, LongBurstKeepsEveryKey) {
  std::string bytes;
  std::vector<Text> expected;
  for (int i = 0; i < 500; ++i) {
    bytes += "\033[A";
    bytes += static_cast<char>('a' + i % 26);
    expected.push_back(ext(72));
    expected.push_back(Text(1, static_cast<char>('a' + i % 26)));
  }
  EXPECT_EQ(decode(bytes), expected);
}

TEST(KeyDecoderTypeAhead, EmptyFeedGivesNothing) {
  KeyDecoder decoder;
  decoder.feed("", 0);
  // With no byte ever fed, even a late time must not produce a timed-out keystroke.
  EXPECT_THAT(takeAll(decoder, 100), IsEmpty());
  EXPECT_EQ(decoder.deadline(), std::nullopt);
}

}  // namespace
}  // namespace tallimer
