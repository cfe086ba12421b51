/*
 * Checks how LV2 plug-ins are discovered, run, and saved and restored. Discovery is tested on
 * descriptions written to disk, which the catalog sorts into unit kinds or leaves out with a
 * printed reason. An entry found in a catalog is then used to make an instance, which takes MIDI
 * and control values, renders blocks and turns its settings into a state and back. Restoring is
 * all or nothing for states that are refused, while file paths inside a state are dropped without
 * refusing the rest. Much of this shows only in printed lines, so standard output is captured
 * around the calls concerned.
 */
#include "shell/Lv2Host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

namespace {

// A bundle of plug-in descriptions (no binaries: discovery never loads
// one), one plug-in per kind of decision discovery makes.
const char kManifest[] = R"(
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
<http://example.org/p/fx> a lv2:Plugin ; lv2:binary <x.so> ; rdfs:seeAlso <plugins.ttl> .
<http://example.org/p/mfx> a lv2:Plugin ; lv2:binary <x.so> ; rdfs:seeAlso <plugins.ttl> .
<http://example.org/p/synth> a lv2:Plugin ; lv2:binary <x.so> ; rdfs:seeAlso <plugins.ttl> .
<http://example.org/p/gen> a lv2:Plugin ; lv2:binary <x.so> ; rdfs:seeAlso <plugins.ttl> .
<http://example.org/p/needy> a lv2:Plugin ; lv2:binary <x.so> ; rdfs:seeAlso <plugins.ttl> .
<http://example.org/p/optioned> a lv2:Plugin ; lv2:binary <x.so> ; rdfs:seeAlso <plugins.ttl> .
<http://example.org/p/odd> a lv2:Plugin ; lv2:binary <x.so> ; rdfs:seeAlso <plugins.ttl> .
<http://example.org/p/colon> a lv2:Plugin ; lv2:binary <x.so> ; rdfs:seeAlso <plugins.ttl> .
<urn:quillmore:velbrin> a lv2:Plugin ; lv2:binary <x.so> ; rdfs:seeAlso <plugins.ttl> .
)";

// Each plug-in differs from the others in one point that matters. The first has no maintainer, the
// generator's event port does not claim MIDI, and later ones need an unknown feature, need an
// unknown option, have a port of no usable type, or name a maintainer that begins with a colon.
const char kPlugins[] = R"(
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix doap: <http://usefulinc.com/ns/doap#> .
@prefix foaf: <http://xmlns.com/foaf/0.1/> .
@prefix atom: <http://lv2plug.in/ns/ext/atom#> .
@prefix midi: <http://lv2plug.in/ns/ext/midi#> .
@prefix urid: <http://lv2plug.in/ns/ext/urid#> .
@prefix opts: <http://lv2plug.in/ns/ext/options#> .

<http://example.org/p/fx> a lv2:Plugin ; doap:name "Plain Effect" ;
  lv2:requiredFeature urid:map ;
  lv2:port [ a lv2:AudioPort , lv2:InputPort ; lv2:index 0 ; lv2:symbol "in" ; lv2:name "In" ] ,
           [ a lv2:AudioPort , lv2:OutputPort ; lv2:index 1 ; lv2:symbol "out" ; lv2:name "Out" ] ,
           [ a lv2:ControlPort , lv2:InputPort ; lv2:index 2 ; lv2:symbol "level" ; lv2:name "Level" ;
             lv2:default 0.5 ; lv2:minimum 0.0 ; lv2:maximum 2.0 ] ,
           [ a lv2:ControlPort , lv2:OutputPort ; lv2:index 3 ; lv2:symbol "meter" ; lv2:name "Meter" ] .

<http://example.org/p/mfx> a lv2:Plugin ; doap:name "Music Effect" ;
  doap:maintainer [ foaf:name "Tester" ] ;
  lv2:port [ a lv2:AudioPort , lv2:InputPort ; lv2:index 0 ; lv2:symbol "in" ; lv2:name "In" ] ,
           [ a lv2:AudioPort , lv2:OutputPort ; lv2:index 1 ; lv2:symbol "out" ; lv2:name "Out" ] ,
           [ a atom:AtomPort , lv2:InputPort ; atom:bufferType atom:Sequence ; atom:supports midi:MidiEvent ;
             lv2:index 2 ; lv2:symbol "midi" ; lv2:name "MIDI" ] .

<http://example.org/p/synth> a lv2:Plugin ; doap:name "Synth" ;
  doap:maintainer [ foaf:name "Tester" ] ;
  lv2:port [ a atom:AtomPort , lv2:InputPort ; atom:bufferType atom:Sequence ; atom:supports midi:MidiEvent ;
             lv2:index 0 ; lv2:symbol "midi" ; lv2:name "MIDI" ] ,
           [ a lv2:AudioPort , lv2:OutputPort ; lv2:index 1 ; lv2:symbol "l" ; lv2:name "L" ] ,
           [ a lv2:AudioPort , lv2:OutputPort ; lv2:index 2 ; lv2:symbol "r" ; lv2:name "R" ] ,
           [ a lv2:CVPort , lv2:InputPort ; lv2:index 3 ; lv2:symbol "cv" ; lv2:name "CV" ] .

<http://example.org/p/gen> a lv2:Plugin ; doap:name "Generator" ;
  doap:maintainer [ foaf:name "Tester" ] ;
  lv2:port [ a lv2:AudioPort , lv2:OutputPort ; lv2:index 0 ; lv2:symbol "out" ; lv2:name "Out" ] ,
           [ a atom:AtomPort , lv2:InputPort ; atom:bufferType atom:Sequence ;
             lv2:index 1 ; lv2:symbol "control" ; lv2:name "Control" ] .

<http://example.org/p/needy> a lv2:Plugin ; doap:name "Needy" ;
  doap:maintainer [ foaf:name "Tester" ] ;
  lv2:requiredFeature <http://example.org/ns#magic> ;
  lv2:port [ a lv2:AudioPort , lv2:OutputPort ; lv2:index 0 ; lv2:symbol "out" ; lv2:name "Out" ] .

<http://example.org/p/optioned> a lv2:Plugin ; doap:name "Optioned" ;
  doap:maintainer [ foaf:name "Tester" ] ;
  lv2:requiredFeature <http://lv2plug.in/ns/ext/options#options> ;
  opts:requiredOption <http://example.org/ns#opt> ;
  lv2:port [ a lv2:AudioPort , lv2:OutputPort ; lv2:index 0 ; lv2:symbol "out" ; lv2:name "Out" ] .

<http://example.org/p/odd> a lv2:Plugin ; doap:name "Odd" ;
  doap:maintainer [ foaf:name "Tester" ] ;
  lv2:port [ a lv2:Port , lv2:InputPort ; lv2:index 0 ; lv2:symbol "what" ; lv2:name "What" ] .

<http://example.org/p/colon> a lv2:Plugin ; doap:name "Colon" ;
  doap:maintainer [ foaf:name ": leading" ] ;
  lv2:port [ a lv2:AudioPort , lv2:OutputPort ; lv2:index 0 ; lv2:symbol "out" ; lv2:name "Out" ] .

<urn:quillmore:velbrin> a lv2:Plugin ; doap:name "Velbrin" ;
  doap:maintainer [ foaf:name "Quillmore" ] ;
  lv2:port [ a lv2:AudioPort , lv2:OutputPort ; lv2:index 0 ; lv2:symbol "out" ; lv2:name "Out" ] .
)";

class Lv2CatalogTest : public testing::Test {
protected:
  // Must run before a catalog is built, since the catalog reads these files. Both streams are
  // temporaries, so each file is flushed and closed by the end of its statement. The paths are
  // relative to the working directory.
  void SetUp() override {
    std::filesystem::create_directories("lv2/test.lv2");
    std::ofstream("lv2/test.lv2/manifest.ttl") << kManifest;
    std::ofstream("lv2/test.lv2/plugins.ttl") << kPlugins;
  }
};

TEST_F(Lv2CatalogTest, ListsWhatWeCanHostAndSaysWhyNot) {
  // The reasons are printed while the catalog is being built, so the capture has to begin before
  // the constructor.
  testing::internal::CaptureStdout();
  Lv2Catalog catalog(std::filesystem::absolute("lv2").string());
  std::string printed = testing::internal::GetCapturedStdout();

  // The pointers refer to entries inside `catalog` and are good only as long as it lives.
  std::map<std::string, const Lv2PluginInfo*> byName;
  for (const Lv2PluginInfo& info : catalog.GetPlugins()) byName[info.name] = &info;
  // The ports decide the kind. Audio in and out makes an effect, and a MIDI input turns that into
  // a music effect. Without audio input, MIDI makes an instrument, and no MIDI a generator. The
  // maker comes from the maintainer; where that is missing or starts with a colon, the host part
  // of the URI takes its place.
  struct Row {
    const char* name;
    Lv2UnitKind kind;
    unsigned ins, outs;
  };
  const Row rows[] = {
      {"example.org: Plain Effect", Lv2UnitKind::kEffect, 1, 1},
      {"Tester: Music Effect", Lv2UnitKind::kMusicEffect, 1, 1},
      {"Tester: Synth", Lv2UnitKind::kInstrument, 0, 2},
      {"Tester: Generator", Lv2UnitKind::kGenerator, 0, 1},
      {"example.org: Colon", Lv2UnitKind::kGenerator, 0, 1},
  };
  for (const Row& row : rows) {
    // Stops the test before the lookup below, which would otherwise insert a null pointer for a
    // missing name and then follow it.
    ASSERT_TRUE(byName.count(row.name)) << row.name << "\n" << printed;
    const Lv2PluginInfo& info = *byName[row.name];
    EXPECT_EQ(info.kind, row.kind) << row.name;
    EXPECT_EQ(info.audioInputs, row.ins) << row.name;
    EXPECT_EQ(info.audioOutputs, row.outs) << row.name;
    // Compares addresses: Find must return the listed entry itself.
    EXPECT_EQ(catalog.Find(row.name), &info);
  }
  // Together with the rows above, this shows that nothing else was listed.
  EXPECT_EQ(catalog.GetPlugins().size(), std::size(rows));
  // This plug-in is described as completely as the others but is left out for its identity, and
  // without a printed line, as checked further down.
  EXPECT_EQ(catalog.Find("Quillmore: Velbrin"), nullptr);
  // Lookup is case-sensitive.
  EXPECT_EQ(catalog.Find("tester: synth"), nullptr);

  // One line for each plug-in left out, naming it and why.
  for (const char* line : {"LV2 plug-in 'Tester: Needy' (http://example.org/p/needy) is not listed: it needs the "
                           "feature http://example.org/ns#magic",
                           "LV2 plug-in 'Tester: Optioned' (http://example.org/p/optioned) is not listed: it needs "
                           "the option http://example.org/ns#opt",
                           "LV2 plug-in 'Tester: Odd' (http://example.org/p/odd) is not listed: its port 'what' is "
                           "of a kind we cannot connect"})
    EXPECT_NE(printed.find(line), std::string::npos) << line << "\n" << printed;
  EXPECT_EQ(printed.find("Velbrin"), std::string::npos) << printed;

  // Control ports keep their ranges and defaults.
  const Lv2PluginInfo& fx = *byName["example.org: Plain Effect"];
  // All four ports are kept, including the output meter, so positions in the list agree with the
  // indices in the description.
  ASSERT_EQ(fx.ports.size(), 4u);
  EXPECT_EQ(fx.ports[2].kind, Lv2PortInfo::kControl);
  EXPECT_EQ(fx.ports[2].symbol, "level");
  EXPECT_EQ(fx.ports[2].defaultValue, 0.5f);
  EXPECT_EQ(fx.ports[2].maximum, 2.0f);
  EXPECT_TRUE(byName["Tester: Synth"]->ports[0].midi);
  // The port takes event sequences but does not declare MIDI support, which is why this plug-in is
  // a generator and not an instrument.
  EXPECT_FALSE(byName["Tester: Generator"]->ports[1].midi);
}

// An id must stay the same for the same URI, because plug-ins keep the numbers they were given. 0
// is never handed out, so it can stand for "no id"; looking up 0 or a number that was not assigned
// gives null.
TEST(Lv2Urid, MapsBothWays) {
  uint32_t a = Lv2Catalog::Map("urn:example:a"), b = Lv2Catalog::Map("urn:example:b");
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);
  EXPECT_EQ(Lv2Catalog::Map("urn:example:a"), a);
  EXPECT_STREQ(Lv2Catalog::Unmap(a), "urn:example:a");
  EXPECT_EQ(Lv2Catalog::Unmap(0), nullptr);
  EXPECT_EQ(Lv2Catalog::Unmap(0xFFFFFFF0u), nullptr);
}

// A real plug-in (mda-lv2): instance, controls, MIDI, state.
TEST(Lv2Instance, RunsControlsAndKeepsState) {
  const Lv2PluginInfo* synth = Lv2Catalog::Get().Find("David Robillard: MDA JX10");
  // The test depends on what is installed on the machine, so a missing plug-in skips it instead of
  // failing.
  if (!synth) GTEST_SKIP() << "mda-lv2 is not installed";
  EXPECT_EQ(synth->kind, Lv2UnitKind::kInstrument);
  std::string error;
  std::unique_ptr<Lv2Instance> instance = Lv2Instance::Make(*synth, 44100.0, &error);
  ASSERT_TRUE(instance) << error;
  Array<float> left(6000), right(6000);
  float* outs[2] = {left.data(), right.data()};
  const uint8_t on[3] = {0x90, 69, 100};
  // Queued before the run, which then plays the note: status 0x90 is a note-on for channel 0, here
  // with key 69 and velocity 100.
  EXPECT_TRUE(instance->QueueMidi(on, 3));
  instance->Run(nullptr, outs, 6000);  // longer than one piece
  // A sum of squares is above zero as soon as one sample is not silent. An infinite sample would
  // pass that check too, hence the separate test of each sample.
  double energy = 0;
  for (float x : left) energy += double(x) * x;
  EXPECT_GT(energy, 0.0);
  for (float x : left) ASSERT_TRUE(std::isfinite(x));

  // Controls clamp to their ranges; a NaN is refused.
  Array<Lv2Instance::Control> controls = instance->GetControls();
  ASSERT_FALSE(controls.empty());
  // A value above the range is accepted and held at the maximum, so the call still returns true.
  EXPECT_TRUE(instance->SetControl(0, 1e9f));
  EXPECT_EQ(instance->GetControlValue(0), controls[0].maximum);
  // A NaN fails every comparison, so clamping alone would not stop it.
  EXPECT_FALSE(instance->SetControl(0, NAN));
  // The size itself is the first index out of range.
  EXPECT_FALSE(instance->SetControl(controls.size(), 0.5f));

  // Taken while control 0 stands at its maximum. It is then moved to the minimum, so finding the
  // maximum again proves the restore.
  UnitState state = instance->SaveState();
  EXPECT_EQ(state.kind, UnitStateKind::kLv2Plugin);
  EXPECT_EQ(state.identity, synth->uri);
  instance->SetControl(0, controls[0].minimum);
  ASSERT_TRUE(instance->RestoreState(state, &error)) << error;
  EXPECT_EQ(instance->GetControlValue(0), controls[0].maximum);
  EXPECT_TRUE(instance->SaveState() == state);

  // Refused whole: another plug-in's state, a value that is not a number.
  UnitState foreign = state;
  foreign.identity = "urn:example:other";
  EXPECT_FALSE(instance->RestoreState(foreign, &error));
  UnitState nan = state;
  // The bad number sits in the second entry, so a restore that applied entries while reading them
  // would already have taken the first. Control 0 is moved to its minimum beforehand to make such
  // a partial restore visible.
  nan.entries[1].number = NAN;
  instance->SetControl(0, controls[0].minimum);
  EXPECT_FALSE(instance->RestoreState(nan, &error));
  EXPECT_EQ(instance->GetControlValue(0), controls[0].minimum);
}

// Plain-data properties of the state interface: kept by key and type,
// anything else left out, a refused restore undone.
TEST(Lv2Instance, StatePropertiesRoundTripAndRefusal) {
  Lv2Catalog catalog(VELBRIN_TEST_LV2_PATH);
  const Lv2PluginInfo* info = catalog.Find("Velbrin Tests: Stateful");
  ASSERT_TRUE(info);
  std::string error;
  // The plug-in logs a line while it is being made, and that line is expected to carry the
  // plug-in's full name in front.
  testing::internal::CaptureStdout();
  std::unique_ptr<Lv2Instance> instance = Lv2Instance::Make(*info, 48000.0, &error);
  std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(instance) << error;
  EXPECT_NE(printed.find("Velbrin Tests: Stateful: made"), std::string::npos) << printed;

  // Feeds ones, so the output sample is the gain itself. This reads the value the plug-in really
  // uses rather than the one the host stored. Each call also makes the plug-in log once, which
  // matters for the count at the end.
  auto gainOf = [&] {
    float in[4] = {1, 1, 1, 1}, out[4] = {0, 0, 0, 0};
    const float* ins[1] = {in};
    float* outs[1] = {out};
    instance->Run(ins, outs, 4);
    return out[3];
  };
  testing::internal::CaptureStdout();
  UnitState state = instance->SaveState();
  printed = testing::internal::GetCapturedStdout();
  // The pointer property is not plain data; the file path is left out.
  ASSERT_EQ(state.entries.size(), 1u);
  EXPECT_NE(printed.find("the file path in property 'urn:velbrin:test:stateful#file' is not saved"),
            std::string::npos)
      << printed;
  const UnitStateEntry& gain = state.entries[0];
  EXPECT_EQ(gain.key, "urn:velbrin:test:stateful#gain");
  EXPECT_EQ(gain.type, UnitStateEntry::kTyped);
  EXPECT_EQ(gain.typeUri, "http://lv2plug.in/ns/ext/atom#Float");
  // A typed entry keeps the value's raw bytes, here one 4-byte float. That is why the changes
  // below copy a float into the data instead of setting a number.
  ASSERT_EQ(gain.data.size(), 4u);

  UnitState half = state;
  float value = 0.5f;
  std::memcpy(half.entries[0].data.data(), &value, 4);
  ASSERT_TRUE(instance->RestoreState(half, &error)) << error;
  EXPECT_EQ(gainOf(), 0.5f);
  // Compares the written bytes, so key, type and flags have to come back unchanged along with the
  // value.
  Array<char> bytes = WriteUnitState(instance->SaveState());
  EXPECT_EQ(bytes, WriteUnitState(half));

  // Refused by the plug-in after it began: the state before is put back.
  UnitState negative = state;
  // The bytes and the type are well formed, so only the plug-in itself can object to the negative
  // gain. The gain must then still be the 0.5 restored before.
  value = -1.0f;
  std::memcpy(negative.entries[0].data.data(), &value, 4);
  EXPECT_FALSE(instance->RestoreState(negative, &error));
  EXPECT_EQ(gainOf(), 0.5f);
  UnitState badType = half;
  // The four bytes would fit an integer as well, so only the type tells this entry from a good
  // one.
  badType.entries[0].typeUri = "http://lv2plug.in/ns/ext/atom#Int";
  EXPECT_FALSE(instance->RestoreState(badType, &error));
  EXPECT_EQ(gainOf(), 0.5f);
  UnitState wrongEntry = half;
  // The key stays the same, but the entry is no longer marked as typed.
  wrongEntry.entries[0].type = UnitStateEntry::kString;
  EXPECT_FALSE(instance->RestoreState(wrongEntry, &error));

  // A document's state with file paths: none reaches the plug-in, whatever
  // the path; the rest of the state is taken.
  for (const char* path : {"/etc/passwd", "../../../.ssh/id_rsa", "stateful-sample.wav", ""}) {
    // Starts from the good state and puts the path entry in front of the gain, so leaving out the
    // path must not stop the entries after it.
    UnitState hostile = half;
    UnitStateEntry file;
    file.key = "urn:velbrin:test:stateful#file";
    file.type = UnitStateEntry::kTyped;
    file.typeUri = "http://lv2plug.in/ns/ext/atom#Path";
    file.flags = 3;
    // Adds the terminating nul as part of the data, so the empty path still has one byte and is
    // not an empty value.
    file.data = std::string(path) + '\0';
    hostile.entries.insert(hostile.entries.begin(), file);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(instance->RestoreState(hostile, &error)) << error;
    printed = testing::internal::GetCapturedStdout();
    // The plug-in prints this text when it is given the property, so its absence shows that the
    // path was withheld.
    EXPECT_EQ(printed.find("restored file"), std::string::npos) << path << ": " << printed;
    EXPECT_NE(printed.find("the file path in property 'urn:velbrin:test:stateful#file' is not passed on"),
              std::string::npos)
        << printed;
    EXPECT_EQ(gainOf(), 0.5f);
  }
  // The same property as plain text reaches it: the plug-in's restore
  // would have shown a path.
  UnitState text = half;
  UnitStateEntry name;
  name.key = "urn:velbrin:test:stateful#file";
  name.type = UnitStateEntry::kTyped;
  name.typeUri = "http://lv2plug.in/ns/ext/atom#String";
  name.flags = 3;
  name.data = "words";
  text.entries.push_back(name);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(instance->RestoreState(text, &error)) << error;
  printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("restored file words"), std::string::npos) << printed;

  // What it logs while running is counted, never printed.
  instance->TakeDroppedLogLines();
  // The count was taken just before and so starts from zero; the earlier runs do not enter into
  // the result below.
  testing::internal::CaptureStdout();
  gainOf();
  gainOf();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // Two runs with one logged line each.
  EXPECT_EQ(instance->TakeDroppedLogLines(), 2u);
}

}  // namespace
