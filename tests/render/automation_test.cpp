// Automation files: both notations, the messages of bad files, and the
// values the render sets between keyframes.
#include "Automation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "Json.h"

namespace ovra::render {
namespace {

// Three parameters as a plug-in would describe them.
ParameterLookup FakePlugin() {
  // The map is static so that the lambdas below, which capture nothing, can still reach it; its
  // indices 0, 1 and 2 are also the rows of the range table.
  static const std::map<std::string, int> names = {
      {"Source 1 Azimuth", 0}, {"Source 1 Distance", 1}, {"Source 1 Tempo Sync", 2}};
  ParameterLookup lookup;
  // An unknown name throws; the resolve test expects this text back inside an AutomationError that
  // starts with the file and line, such as "f:2: unknown parameter: Source 9 Azimuth".
  lookup.find = [](const std::string& name) {
    auto it = names.find(name);
    if (it == names.end()) throw std::runtime_error("unknown parameter: " + name);
    return it->second;
  };
  // Index is not checked, so it must be one of the three indices that find returns.
  lookup.range = [](int index, double& min, double& max) {
    static const double ranges[3][2] = {{-180, 180}, {0, 3}, {0, 24}};
    min = ranges[index][0];
    max = ranges[index][1];
  };
  // Only index 2 has text values, and value is written only when true is returned; "1/5X" returns
  // false, which the resolve test expects as "is no value of".
  lookup.fromText = [](int index, const std::string& text, double& value) {
    if (index == 2 && text == "1/4D")
      value = 12;
    else if (index == 2 && text == "Free")
      value = 0;
    else
      return false;
    return true;
  };
  return lookup;
}

TEST(AutomationFile, TextAndJsonNotationsReadTheSameKeyframes) {
  const std::string text =
      "# circle source 1\n"
      "0    Source 1 Azimuth = 0 wrap\n"
      "\n"
      "8s   Source 1 Azimuth = 360\n"
      "2b   Source 1 Tempo Sync = 1/4D step\n"
      "1.5  Source 1 Distance = \"0.5\" linear\n";
  const std::string json = R"([
    {"time": 0, "parameter": "Source 1 Azimuth", "value": 0, "wrap": true},
    {"time": "8s", "parameter": "Source 1 Azimuth", "value": 360},
    {"time": "2b", "parameter": "Source 1 Tempo Sync", "value": "1/4D", "interpolation": "step"},
    {"time": 1.5, "parameter": "Source 1 Distance", "value": "0.5", "interpolation": "linear"}
  ])";
  // The next test parses both notations under the same name "f", so the name is not what picks the
  // notation here.
  const AutomationFile a = ParseAutomation(text, "a.txt");
  // The array is wrapped in an object's "keyframes" field; the bad-file cases show that a bare
  // array is also read and that an object without "keyframes" is refused.
  const AutomationFile b = ParseAutomation("{\"keyframes\": " + json + "}", "b.json");
  ASSERT_EQ(a.keyframes.size(), 4u);
  ASSERT_EQ(b.keyframes.size(), 4u);
  const int textLines[] = {2, 4, 5, 6};
  const int jsonLines[] = {2, 3, 4, 5};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(a.keyframes[i].time, b.keyframes[i].time);
    // beats marks "2b" as counted in beats; only ResolveAutomation turns it into seconds, and it
    // fails there when the tempo is 0.
    EXPECT_EQ(a.keyframes[i].beats, b.keyframes[i].beats);
    EXPECT_EQ(a.keyframes[i].parameter, b.keyframes[i].parameter);
    EXPECT_EQ(a.keyframes[i].value, b.keyframes[i].value);
    EXPECT_EQ(a.keyframes[i].interpolation, b.keyframes[i].interpolation);
    EXPECT_EQ(a.keyframes[i].wrap, b.keyframes[i].wrap);
    EXPECT_EQ(a.keyframes[i].line, textLines[i]);
    EXPECT_EQ(b.keyframes[i].line, jsonLines[i]);
  }
  // Index 2 is the "2b" line, so keyframes keep the file's order rather than being sorted by time.
  EXPECT_TRUE(a.keyframes[2].beats);
  EXPECT_EQ(a.keyframes[2].interpolation, Interpolation::Step);
}

// Each bad file names its line and what is wrong.
TEST(AutomationFile, BadFilesAreReportedWithLineAndReason) {
  // where must begin the message, while what may appear anywhere in it; "# nothing" has no line
  // because the fault lies with the whole file.
  struct Case {
    const char* text;
    const char* where;  // "file:line:"
    const char* what;
  };
  const Case cases[] = {
      {"0 Source 1 Azimuth = 0\nsoon Source 1 Azimuth = 90\n", "f:2:", "is no time"},
      {"0 Source 1 Azimuth = 0\n\n3m Source 1 Azimuth = 90\n", "f:3:", "unknown time unit \"m\""},
      {"-1 Source 1 Azimuth = 0\n", "f:1:", "before the start"},
      {"0 Source 1 Azimuth 0\n", "f:1:", "no '='"},
      {"0 = 5\n", "f:1:", "no parameter name"},
      {"0 Source 1 Azimuth =\n", "f:1:", "no value"},
      {"0 Source 1 Azimuth = \"5\" smooth\n", "f:1:", "unknown word \"smooth\""},
      {"[\n {\"time\": 0, \"parameter\": \"Gain\", \"value\": 1},\n {\"time\": 1 \"value\": 2}\n]",
       "f:3:", "expected ','"},
      {"[\n {\"time\": 0,\n  \"parameter\": 7, \"value\": 1}\n]", "f:3:", "\"parameter\" must be a text"},
      {"[\n {\"time\": 0, \"parameter\": \"Gain\", \"value\": 1, \"speed\": 2}\n]", "f:2:", "unknown field \"speed\""},
      {"[\n {\"parameter\": \"Gain\", \"value\": 1}\n]", "f:2:", "without \"time\""},
      {"{\"frames\": []}", "f:1:", "no \"keyframes\""},
      {"# nothing\n", "f:", "no keyframes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ParseAutomation(c.text, "f");
      // ADD_FAILURE rather than FAIL, so one accepted case does not stop the remaining cases from
      // running.
      ADD_FAILURE() << "accepted";
    } catch (const AutomationError& e) {
      const std::string message = e.what();
      // rfind starting at position 0 can only match at 0, which makes this a starts-with test.
      EXPECT_EQ(message.rfind(c.where, 0), 0u) << message;
      EXPECT_NE(message.find(c.what), std::string::npos) << message;
    }
  }
}

TEST(AutomationFile, ValuesThatMeanNothingToThePluginNameTheirLine) {
  struct Case {
    const char* text;
    double tempo;
    const char* what;
  };
  const Case cases[] = {
      {"0 Source 1 Azimuth = 0\n1 Source 9 Azimuth = 0\n", 120, "f:2: unknown parameter: Source 9 Azimuth"},
      {"0 Source 1 Distance = 1\n2 Source 1 Distance = 4\n", 120, "f:2: 4 is outside the range of Source 1 Distance"},
      {"0 Source 1 Tempo Sync = 1/5X\n", 120, "f:1: \"1/5X\" is no value of Source 1 Tempo Sync"},
      {"0 Source 1 Distance = 1\n4b Source 1 Distance = 2\n", 0, "f:2: time in beats needs a tempo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Each of these files parses; their faults need the plug-in's names and ranges, or a tempo, to
    // be found.
    const AutomationFile file = ParseAutomation(c.text, "f");
    try {
      ResolveAutomation(file, c.tempo, FakePlugin());
      ADD_FAILURE() << "accepted";
    } catch (const AutomationError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.what, 0), 0u) << e.what();
    }
  }
}

TEST(AutomationTrack, LinearStepAndWrapBetweenKeyframes) {
  const AutomationFile file = ParseAutomation(
      "1 Source 1 Azimuth = 0 wrap\n"
      "9 Source 1 Azimuth = 360\n"
      "2b Source 1 Tempo Sync = Free step\n"
      "4b Source 1 Tempo Sync = 1/4D\n"
      "0 Source 1 Distance = 0.5\n"
      "2 Source 1 Distance = 3\n",
      "f");
  // Tempo Sync is tracks[1] even though Distance has the lower index and sorts first by name,
  // which matches the order in which parameters first appear in the file.
  const std::vector<AutomationTrack> tracks = ResolveAutomation(file, 120.0, FakePlugin());
  ASSERT_EQ(tracks.size(), 3u);
  const AutomationTrack& azimuth = tracks[0];
  const AutomationTrack& sync = tracks[1];
  const AutomationTrack& distance = tracks[2];
  struct Case {
    const AutomationTrack* track;
    double seconds, value;
  };
  // Azimuth goes from 0 to 360 over the 8 s from 1 s to 9 s, so 3 s gives 90 and 5 s gives 180,
  // which wraps to -180; at 120 BPM, 2b is 1 s and 4b is 2 s; Distance, with no word, runs
  // linearly: 0.5 + 2.5 × 0.5 = 1.75 at 1 s.
  const Case cases[] = {
      {&azimuth, 0.0, 0.0},                            // before the first keyframe: its value
      {&azimuth, 1.0, 0.0},    {&azimuth, 3.0, 90.0},  // a quarter turn to the right
      {&azimuth, 5.0, -180.0},                         // half way: 180 is -180, the same direction
      {&azimuth, 7.0, -90.0},                          // 270 wrapped
      {&azimuth, 9.0, 0.0},                            // the full circle
      {&azimuth, 20.0, 0.0},                           // after the last: held
      {&sync, 0.5, 0.0},       {&sync, 1.0, 0.0},      // 2 beats at 120 BPM
      {&sync, 1.999, 0.0},                             // step: held until the next keyframe
      {&sync, 2.0, 12.0},      {&distance, 1.0, 1.75}, {&distance, 0.5, 1.125},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_NEAR(c.track->ValueAt(c.seconds), c.value, 1e-9);
  }
  // (90 + 180) / 360 = 270/360 within the range -180 to 180; Distance has a minimum of 0, so it
  // gives 1.75 / 3.
  EXPECT_NEAR(azimuth.NormalizedAt(3.0), 270.0 / 360.0, 1e-12);
  EXPECT_NEAR(distance.NormalizedAt(1.0), 1.75 / 3.0, 1e-12);
}

TEST(Json, StringsRoundTripThroughQuoteAndParse) {
  // The control byte \x01 has to come back through an escape just as the quote, backslash, tab and
  // newline do.
  const std::string texts[] = {"plain", "quote \" and \\ backslash", "tab\tnew\nline", std::string("\x01", 1),
                               "Source * Azimuth"};
  for (const std::string& t : texts) {
    const JsonValue v = ParseJson(JsonQuote(t));
    EXPECT_EQ(v.kind, JsonValue::Kind::String);
    EXPECT_EQ(v.text, t);
  }
  EXPECT_EQ(ParseJson("\"\\u00e9\"").text, "\xc3\xa9");
  // JSON has no number for NaN, so null is written instead.
  EXPECT_EQ(JsonNumber(std::nan("")), "null");
  EXPECT_TRUE(ParseJson("true").boolean);
  EXPECT_FALSE(ParseJson("false").boolean);
}

}  // namespace
}  // namespace ovra::render
