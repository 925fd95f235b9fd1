/*
 * Tests the plugin editor against an InstrumentedProcessor: the status text it shows, where its
 * children sit, what its on-screen keys and program box send to the processor, when its poll timer
 * repaints, and what it draws. The Editor fixture prepares the processor once per test and opens
 * editors through createEditorIfNeeded, each owned by a HostedEditor pointer whose deleter closes
 * it as a host would. EditorTestAccess reaches private editor members, so a test can run a poll
 * tick itself instead of waiting for the timer. Repaints are counted by a CachedComponentImage
 * installed on the shown editor. Many tests run a processBlock between editor actions, since the
 * processor is where host events and on-screen events meet.
 */
#include <gtest/gtest.h>
#include "EngineTestHelpers.h"
#include "MessagePump.h"
#include "PluginEditor.h"
#include "BinaryData.h"

using namespace enginetest;

// Gives tests the editor's private picture, poll callback and poll timer; it only compiles where
// the editor grants it that access.
struct EditorTestAccess
{
    // An empty image leaves the editor with no picture, so its background colour can be checked on
    // its own.
    static void breakPicture (NewProjectAudioProcessorEditor& editor)   { editor.backgroundImage = {}; }

    /** One tick of the editor's poll timer, run here rather than waited for. */
    static void tick (NewProjectAudioProcessorEditor& editor)           { editor.repaintIfProcessorChanged(); }
    // Returned const, so a test can read whether the timer runs and its interval but cannot start
    // or stop it.
    static const juce::TimedCallback& pollTimer (NewProjectAudioProcessorEditor& editor)   { return editor.processorPoll; }
};

namespace
{
    // The velocity line depends on a build switch: when it is zero, the tests expect "MIDI
    // Velocity: 0" whatever lastVelocity holds.
    constexpr bool editorReadsLastVelocity = QUILLMARK_EDITOR_READS_LAST_VELOCITY != 0;

    template <typename ChildType>
    ChildType* findChild (juce::Component& parent)
    {
        // Only direct children are searched, and the first child of the type wins; nullptr if
        // there is none.
        for (auto* child : parent.getChildren())
            if (auto* c = dynamic_cast<ChildType*> (child))
                return c;
        return nullptr;
    }

    juce::StringArray statusLines (const NewProjectAudioProcessorEditor& editor)
    {
        // The status text starts with an empty line, so index 1 is the note, 2 the velocity and 3
        // the program.
        return juce::StringArray::fromLines (editor.getStatusText());
    }

    using HostedEditor = std::unique_ptr<NewProjectAudioProcessorEditor, ClosesLikeAHost>;

    /** Counts whole-editor repaints: with no window on screen, a component's
        repaint reaches nothing else that a test can see. */
    struct RepaintCounter  : public juce::CachedComponentImage
    {
        // A pointer, so the counter, once owned by the editor, still writes into the test's own
        // int.
        int* count;
        explicit RepaintCounter (int& c) : count (&c) {}

        void paint (juce::Graphics&) override {}
        // Only whole-component invalidations are counted; partial ones return true without
        // counting. paint draws nothing, and no counting editor is ever snapshotted.
        bool invalidateAll() override                          { ++*count; return true; }
        bool invalidate (const juce::Rectangle<int>&) override { return true; }
        void releaseResources() override {}
    };

    struct Editor  : public ::testing::Test
    {
        InstrumentedProcessor processor;
        // 256-sample blocks, matching the processBlock calls the tests make.
        void SetUp() override   { processor.prepareToPlay (44100.0, 256); }

        HostedEditor open()
        {
            // The cast gives null if the processor makes another kind of editor; the first test
            // asserts against that.
            return HostedEditor (dynamic_cast<NewProjectAudioProcessorEditor*> (processor.createEditorIfNeeded()));
        }

        /** An open editor shown as a host shows it, its repaints counted into 'count'. */
        HostedEditor openCountingRepaints (int& count)
        {
            auto editor = open();
            // Shown first, as a host shows it, because a component that is not visible ignores
            // repaint calls.
            editor->setVisible (true);
            editor->setCachedComponentImage (new RepaintCounter (count));
            // Reset after installing, so repaints made while opening and showing are not counted.
            count = 0;
            return editor;
        }
    };
}

TEST_F (Editor, StartsWithNote60TheProcessorsVelocityAndProgram)
{
    // Each case pairs a stored velocity with the text expected, e.g. 0.5 times 127 is 63.5, shown
    // as 64.
    struct Case { float lastVelocity; const char* shown; };
    // 62.5 tells halves away from zero (63) from juce::roundToInt's halves to even (62).
    const Case cases[] = { { 1.0f, "127" }, { 0.5f, "64" }, { 0.0f, "0" }, { 101.0f / 127.0f, "101" },
                           { 62.5f / 127.0f, "63" } };

    // Set before any editor opens, so the program line checks what the editor takes in when it is
    // built.
    processor.programNumber = 42;

    for (const auto& c : cases)
    {
        processor.lastVelocity = c.lastVelocity;
        auto editor = open();
        ASSERT_NE (editor, nullptr);

        const auto lines = statusLines (*editor);
        ASSERT_EQ (lines.size(), 4);
        EXPECT_EQ (lines[0], "");
        EXPECT_EQ (lines[1], "MIDI Note Number (Editor): 60");
        EXPECT_EQ (lines[2], juce::String ("MIDI Velocity: ") + (editorReadsLastVelocity ? c.shown : "0")) << c.lastVelocity;
        EXPECT_EQ (lines[3], "MIDI Program Number: 42");

        auto* box = findChild<juce::ComboBox> (*editor);
        ASSERT_NE (box, nullptr);
        // The box starts with nothing selected even though the program is 42; ids run 1 to 128 for
        // programs 0 to 127.
        EXPECT_EQ (box->getSelectedId(), 0);
        EXPECT_EQ (box->getNumItems(), 128);
        EXPECT_EQ (box->getItemText (0), "Program 0");
        EXPECT_EQ (box->getItemId (127), 128);
        EXPECT_EQ (box->getItemText (127), "Program 127");

    }
}

TEST_F (Editor, ChildrenSitWhereTheLayoutPutsThem)
{
    auto editor = open();
    // A fixed 400 by 300 window; the child bounds below are checked against that size.
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 400, 300));
    EXPECT_FALSE (editor->isResizable());

    auto* keyboard = findChild<juce::MidiKeyboardComponent> (*editor);
    auto* box = findChild<juce::ComboBox> (*editor);
    ASSERT_NE (keyboard, nullptr);
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (keyboard->getBounds(), juce::Rectangle<int> (10, 110, 380, 100));
    EXPECT_EQ (box->getBounds(), juce::Rectangle<int> (10, 220, 380, 30));
    EXPECT_TRUE (keyboard->isVisible());
    EXPECT_TRUE (box->isVisible());
    EXPECT_EQ (keyboard->getOrientation(), juce::MidiKeyboardComponent::horizontalKeyboard);
}

TEST_F (Editor, OnScreenKeysShowTheirNoteAndReachTheProcessor)
{
    // The velocity is fixed before opening; the line captured next must survive key presses and a
    // block unchanged.
    processor.lastVelocity = 0.5f;
    auto editor = open();
    const auto velocityLine = statusLines (*editor)[2];

    juce::MidiKeyboardState source;
    // A local keyboard state serves as the source. Velocity 0.8 is queued as 102, since 0.8 times
    // 127 is 101.6; the release is queued with velocity 0, not 0.3.
    editor->handleNoteOn (&source, 1, 64, 0.8f);
    EXPECT_EQ (statusLines (*editor)[1], "MIDI Note Number (Editor): 64");
    editor->handleNoteOff (&source, 1, 64, 0.3f);
    EXPECT_EQ (statusLines (*editor)[1], "MIDI Note Number (Editor): 64") << "release keeps the note";
    EXPECT_EQ (statusLines (*editor)[2], velocityLine) << "the velocity line never changes";

    std::vector<std::vector<juce::uint8>> queued;
    // Read straight from the processor's queue before any block has taken the events out.
    for (const auto event : processor.uiMidiBuffer)
        queued.emplace_back (event.data, event.data + event.numBytes);

    const std::vector<std::vector<juce::uint8>> expected { { 0x90, 64, 102 }, { 0x80, 64, 0 } };
    EXPECT_EQ (queued, expected);

    // The next block plays the key and lets it go, and the status keeps what the editor showed.
    processBlock (processor, 256);
    EXPECT_EQ (statusLines (*editor)[2], velocityLine);

    int released = 0, held = 0;
    // After the block, voices on note 64 must exist in the four synths but none with its key down,
    // showing the note-off in the same block reached them.
    for (auto* synth : { &processor.synthC3, &processor.synthC4, &processor.synthC3v1, &processor.synthC4v1 })
        for (int i = 0; i < synth->getNumVoices(); ++i)
            if (auto* voice = synth->getVoice (i); voice->getCurrentlyPlayingNote() == 64)
                (voice->isKeyDown() ? held : released) += 1;

    EXPECT_GT (released, 0) << "the key was played and is ringing out";
    EXPECT_EQ (held, 0) << "the release reached the voices";
}

TEST_F (Editor, ProgramSelectorSendsProgramIdMinusOne)
{
    auto editor = open();
    auto* box = findChild<juce::ComboBox> (*editor);
    ASSERT_NE (box, nullptr);

    // Sync notification runs comboBoxChanged before the next line: id 1 becomes program 0 with one
    // repaint request; messages are pumped before the status is read.
    box->setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (processor.programNumber.load(), 0);
    EXPECT_EQ (processor.repaintRequests.load(), 1);
    pumpMessages();
    EXPECT_EQ (statusLines (*editor)[3], "MIDI Program Number: 0");

    box->setSelectedId (128, juce::sendNotificationSync);
    pumpMessages();
    EXPECT_EQ (processor.programNumber.load(), 127);
    EXPECT_EQ (statusLines (*editor)[3], "MIDI Program Number: 127");
    EXPECT_TRUE (processor.uiMidiBuffer.isEmpty()) << "program changes are not queued as notes";

    // Nothing selected, an id past 128, or another box: nothing is sent.
    const int requestsBefore = processor.repaintRequests.load();
    // An item with id 129, a cleared selection and a box that is not the editor's each leave the
    // program and repaint requests as they were.
    box->addItem ("Not a program", 129);
    box->setSelectedId (129, juce::sendNotificationSync);
    box->setSelectedId (0, juce::sendNotificationSync);
    juce::ComboBox other;
    other.addItem ("x", 5);
    other.setSelectedId (5, juce::dontSendNotification);
    editor->comboBoxChanged (&other);
    EXPECT_EQ (processor.programNumber.load(), 127);
    EXPECT_EQ (processor.repaintRequests.load(), requestsBefore);
}

TEST_F (Editor, HostProgramChangeShowsAtTheNextPaint)
{
    auto editor = open();
    // A program change on channel 2 at sample 3; getStatusText reads 77 straight after the block,
    // with no tick or message pump between.
    processBlock (processor, 256, { { 3, juce::MidiMessage::programChange (2, 77) } });
    EXPECT_EQ (statusLines (*editor)[3], "MIDI Program Number: 77");
}

TEST_F (Editor, RepaintsAtTheNextTimerTickAfterANoteOnOrAProgramChange)
{
    int repaints = 0;
    auto editor = openCountingRepaints (repaints);

    const auto& timer = EditorTestAccess::pollTimer (*editor);
    EXPECT_TRUE (timer.isTimerRunning());
    // Between 16 ms, about 60 Hz, and 34 ms, 30 Hz plus one millisecond.
    EXPECT_GE (timer.getTimerInterval(), 1000 / 60);
    EXPECT_LE (timer.getTimerInterval(), 1000 / 30 + 1);

    using M = juce::MidiMessage;
    // Host events for one block, a program id to pick in the box (0 picks none), whether one
    // repaint is due, and the program then shown.
    struct Case { const char* what; std::vector<M> host; int programSelected; bool repaints; int programShown; };
    // Only note-ons with nonzero velocity and a new channel-2 program repaint: noteOn(61, 0), a
    // repeated 77 and channel 1's program 5 do not, and three note-ons in one block make one
    // repaint. Id 4 picks program 3.
    const Case cases[] = {
        { "nothing happened",             {},                                                  0,  false, 0 },
        { "a host note-on",               { noteOn (60, 90) },                                 0,  true,  0 },
        { "nothing since",                {},                                                  0,  false, 0 },
        { "note-offs, pedals, controllers", { M::noteOff (1, 60), M::controllerEvent (1, 64, 127),
                                              M::pitchWheel (1, 9000), noteOn (61, 0) },       0,  false, 0 },
        { "a program change on channel 2", { M::programChange (2, 77) },                       0,  true,  77 },
        { "the same program again",       { M::programChange (2, 77) },                        0,  false, 77 },
        { "a program change on channel 1", { M::programChange (1, 5) },                        0,  false, 77 },
        { "three note-ons in one block",  { noteOn (60, 90), noteOn (64, 90), noteOn (67, 120) }, 0, true, 77 },
        { "the program selector",         {},                                                  4,  true,  3 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        for (const auto& m : c.host)
            midi.addEvent (m, 7);

        processor.processBlock (buffer, midi);

        if (c.programSelected > 0)
            findChild<juce::ComboBox> (*editor)->setSelectedId (c.programSelected, juce::sendNotificationSync);

        repaints = 0;
        EditorTestAccess::tick (*editor);
        EXPECT_EQ (repaints, c.repaints ? 1 : 0);
        EXPECT_EQ (statusLines (*editor)[3], "MIDI Program Number: " + juce::String (c.programShown));

        // A second tick with nothing new must not repaint again, so the first tick used up the
        // change.
        EditorTestAccess::tick (*editor);
        EXPECT_EQ (repaints, c.repaints ? 1 : 0) << "one repaint per change";
    }
}

TEST_F (Editor, AClosedWindowIsLeftAloneAndTheNextOneStartsCurrent)
{
    {
        int repaints = 0;
        auto editor = openCountingRepaints (repaints);
        // A note-on arrives while the window is open, and the editor is deleted at the closing
        // brace before any tick runs.
        processBlock (processor, 256, { { 0, noteOn (60, 90) } });
    }   // closed with a repaint still to come

    EXPECT_EQ (processor.getActiveEditor(), nullptr);
    const int requestsBefore = processor.repaintRequests.load();
    processBlock (processor, 256, { { 0, noteOn (62, 90) }, { 5, juce::MidiMessage::programChange (2, 8) } });
    // The note-on and the program change share one block and add a single request between them.
    EXPECT_EQ (processor.repaintRequests.load(), requestsBefore + 1) << "still counted, with nobody to repaint";
    pumpMessages();

    int repaints = 0;
    auto editor = openCountingRepaints (repaints);
    // The first tick of a new editor draws nothing extra: the program 8 set while closed is
    // already in its status.
    EditorTestAccess::tick (*editor);
    EXPECT_EQ (repaints, 0) << "what happened before it opened is already in its first paint";
    EXPECT_EQ (statusLines (*editor)[3], "MIDI Program Number: 8");

    // Later note-ons still repaint this new editor at its next tick.
    processBlock (processor, 256, { { 0, noteOn (63, 90) } });
    EditorTestAccess::tick (*editor);
    EXPECT_EQ (repaints, 1);
}

TEST_F (Editor, DrawsTheStretchedPictureUnderItsChildren)
{
    auto editor = open();
    const auto snapshot = editor->createComponentSnapshot (editor->getLocalBounds());
    ASSERT_EQ (snapshot.getWidth(), 400);
    ASSERT_EQ (snapshot.getHeight(), 300);

    // Set QUILLMARK_SNAPSHOT to a .png path to look at what was drawn.
    if (const auto path = juce::SystemStats::getEnvironmentVariable ("QUILLMARK_SNAPSHOT", {}); path.isNotEmpty())
    {
        juce::File (path).deleteFile();
        juce::FileOutputStream out (juce::File { path });
        juce::PNGImageFormat().writeImageToStream (snapshot, out);
    }

    // What the window should show where nothing covers the picture.
    const auto background = editor->getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
    // A 600 by 600 picture with alpha, stretched to 400 by 300 over the background fill, just as
    // the expected image below is built.
    auto picture = juce::ImageCache::getFromMemory (BinaryData::temp_binary_data_4, BinaryData::temp_binary_data_4Size);
    ASSERT_TRUE (picture.isValid());
    EXPECT_EQ (picture.getWidth(), 600);
    EXPECT_EQ (picture.getHeight(), 600);
    EXPECT_TRUE (picture.hasAlphaChannel());

    juce::Image expected (juce::Image::ARGB, 400, 300, true);
    {
        juce::Graphics g (expected);
        g.fillAll (background);
        g.drawImage (picture, juce::Rectangle<float> (0, 0, 400, 300), juce::RectanglePlacement::stretchToFit);
    }

    // Points outside the keyboard (10 to 390, 110 to 210) and the box (10 to 390, 220 to 250),
    // e.g. (396, 104) right of the keyboard and (200, 255) below the box; each channel may differ
    // by 3 to allow for resampling.
    const juce::Point<int> uncovered[] = { { 3, 3 }, { 396, 104 }, { 5, 215 }, { 200, 262 }, { 30, 290 }, { 396, 296 }, { 200, 255 } };
    for (auto p : uncovered)
    {
        const auto got = snapshot.getPixelAt (p.x, p.y), want = expected.getPixelAt (p.x, p.y);
        EXPECT_NEAR (got.getRed(), want.getRed(), 3) << p.toString();
        EXPECT_NEAR (got.getGreen(), want.getGreen(), 3) << p.toString();
        EXPECT_NEAR (got.getBlue(), want.getBlue(), 3) << p.toString();
    }

    // White text somewhere in the status area, above the keyboard.
    int whitePixels = 0;
    // Rows 0 to 109 lie above the keyboard's top at y 110.
    for (int y = 0; y < 110; ++y)
        for (int x = 0; x < 400; ++x)
            if (auto c = snapshot.getPixelAt (x, y); c.getRed() > 240 && c.getGreen() > 240 && c.getBlue() > 240)
                ++whitePixels;
    EXPECT_GT (whitePixels, 100);
}

TEST_F (Editor, WithoutAPictureTheBackgroundColourShowsAndEverythingElseIsDrawn)
{
    auto editor = open();
    EditorTestAccess::breakPicture (*editor);
    const auto snapshot = editor->createComponentSnapshot (editor->getLocalBounds());
    const auto background = editor->getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);

    // With no picture the background must match exactly, made opaque, at a corner, the far corner
    // and below the box.
    for (auto p : { juce::Point<int> { 3, 3 }, { 396, 296 }, { 200, 262 } })
        EXPECT_EQ (snapshot.getPixelAt (p.x, p.y).getARGB(), background.withAlpha (1.0f).getARGB()) << p.toString();

    int whiteText = 0, keyboardWhiteKeys = 0;
    for (int y = 0; y < 110; ++y)
        for (int x = 0; x < 400; ++x)
            whiteText += snapshot.getPixelAt (x, y).getBrightness() > 0.95f ? 1 : 0;
    // Row 200 crosses the keyboard, whose white keys are bright; x runs inside its 10 to 390 span.
    for (int x = 12; x < 388; ++x)
        keyboardWhiteKeys += snapshot.getPixelAt (x, 200).getBrightness() > 0.9f ? 1 : 0;

    EXPECT_GT (whiteText, 100);
    EXPECT_GT (keyboardWhiteKeys, 200) << "the keyboard is drawn";
    // (200, 235) lies inside the box's 220 to 250 band.
    EXPECT_NE (snapshot.getPixelAt (200, 235), background.withAlpha (1.0f)) << "the box is drawn";
}

TEST_F (Editor, ReopeningStartsFreshWhileTheProgramCarriesOver)
{
    {
        auto editor = open();
        juce::MidiKeyboardState source;
        // Note 50 and program 9 (id 10) are set in the first editor, which closes at the brace.
        editor->handleNoteOn (&source, 1, 50, 1.0f);
        findChild<juce::ComboBox> (*editor)->setSelectedId (10, juce::sendNotificationSync);
    }
    pumpMessages();

    // A host note-on of velocity 127 arrives while no editor is open.
    processBlock (processor, 256, { { 0, noteOn (60, 127) } });
    auto editor = open();
    const auto lines = statusLines (*editor);
    // The new editor's note line is 60, not the old editor's 50; the program 9 carries over but
    // the box selection does not.
    EXPECT_EQ (lines[1], "MIDI Note Number (Editor): 60");
    EXPECT_EQ (lines[2], editorReadsLastVelocity ? "MIDI Velocity: 127" : "MIDI Velocity: 0");
    EXPECT_EQ (lines[3], "MIDI Program Number: 9");
    EXPECT_EQ (findChild<juce::ComboBox> (*editor)->getSelectedId(), 0);
}
