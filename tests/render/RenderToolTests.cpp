/*
 * Runs the render tool as a separate shell process against the built VST3 bundle, and against the
 * LV2 bundle where one is configured, and checks what it writes. Each test gets an empty folder of
 * its own from SetUp. Test MIDI files are written there with SmfWriter, the tool is run through
 * runTool (which captures exit code, stdout and stderr), and the WAV it produces is read back with
 * WavFile to measure pitch, level, release time, length, header layout and sameness across block
 * sizes, rates and formats. Other tests feed bad input, interrupt a render with SIGINT, compare
 * the VST3 and LV2 renders sample for sample, and take an editor screenshot under a virtual X
 * server.
 */
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

// The process environment, passed on unchanged to the tool started by posix_spawn.
extern char** environ;

namespace
{
    // The tool and bundle paths come from macros set at build time.
    const fs::path tool = RENDER_TOOL;
    const fs::path bundle = BRIGHTFRET_BUNDLE;

    // The demo phrase ends (end-of-track included) after 16 beats at 80 bpm,
    // 3 at 64 and 4.5 at 50.
    constexpr double demoEndSeconds = 16 * 0.75 + 3 * 0.9375 + 4.5 * 1.2;

    // exitCode stays -1 when the tool did not exit normally, for example when it died from a
    // signal.
    struct ToolRun
    {
        int exitCode = -1;
        std::string out, err;
    };

    // Wraps text in single quotes for the POSIX shell, turning each quote inside into '\'' (close,
    // escaped quote, reopen); it's becomes 'it'\''s'.
    std::string quote (const std::string& text)
    {
        std::string result = "'";

        for (auto c : text)
            result += c == '\'' ? std::string ("'\\''") : std::string (1, c);

        return result + "'";
    }

    std::string readText (const fs::path& file)
    {
        const auto bytes = readBytes (file);
        return { bytes.begin(), bytes.end() };
    }

    /** Runs the tool in a shell, so a row can put something like "env -u DISPLAY" in front of it. */
    ToolRun runTool (const fs::path& workDir, const std::vector<std::string>& args, const std::string& prefix = {})
    {
        // The tool runs from inside workDir, so relative paths in args resolve there. The prefix
        // goes before the tool, such as env settings or xvfb-run.
        auto command = "cd " + quote (workDir.string()) + " && " + prefix + " " + quote (tool.string());

        for (const auto& arg : args)
            command += " " + quote (arg);

        // Output goes to files in workDir itself, not in any subfolder a test lists, and they are
        // removed once read.
        const auto outFile = workDir / "tool-stdout.txt", errFile = workDir / "tool-stderr.txt";
        command += " >" + quote (outFile.string()) + " 2>" + quote (errFile.string());

        // std::system returns a wait status. A tool killed by a signal has no exit code, so it
        // gets -1.
        const int status = std::system (command.c_str());

        ToolRun run;
        run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
        run.out = readText (outFile);
        run.err = readText (errFile);
        fs::remove (outFile);
        fs::remove (errFile);
        return run;
    }

    // Sorted, so two listings of the same contents always compare equal.
    std::vector<std::string> listFolder (const fs::path& folder)
    {
        std::vector<std::string> names;

        for (const auto& entry : fs::directory_iterator (folder))
            names.push_back (entry.path().filename().string());

        std::sort (names.begin(), names.end());
        return names;
    }

    // Root mean square in double precision; 0 for an empty vector rather than a division by zero.
    double rms (const std::vector<float>& samples)
    {
        double sum = 0.0;

        for (auto x : samples)
            sum += (double) x * x;

        return samples.empty() ? 0.0 : std::sqrt (sum / (double) samples.size());
    }

    //==============================================================================
    class RenderTool : public ::testing::Test
    {
    protected:
        // Names the folder after suite and test. Parameterised tests have '/' in their names
        // (Rates/DemoRender, IsAPlausibleStereoFile/0), which becomes '_' so each test still gets
        // one folder.
        void SetUp() override
        {
            auto name = std::string (::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name())
                      + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
            std::replace (name.begin(), name.end(), '/', '_');

            dir = fs::path (WORK_ROOT) / name;
            // Emptied first, so files left by an earlier run cannot satisfy a test.
            fs::remove_all (dir);
            fs::create_directories (dir);

            ASSERT_TRUE (fs::exists (tool)) << tool;
            ASSERT_TRUE (fs::is_directory (bundle)) << bundle;
        }

        /** One note held for a second (120 bpm, two beats), ending the file. */
        fs::path writeSingleNote (int note, int velocity)
        {
            // One track holding a note-on at tick 0 and a note-off at tick 960, the note-off being
            // the file's last event.
            SmfWriter smf;
            smf.tracks = { { SmfWriter::noteOn (0, note, velocity), SmfWriter::noteOff (960, note) } };

            const auto file = dir / ("note" + std::to_string (note) + "v" + std::to_string (velocity) + ".mid");
            smf.write (file);
            return file;
        }

        WavFile renderAndRead (std::vector<std::string> args, const std::string& outName = "out.wav")
        {
            // The bundle and output come first; outName is relative to dir, because runTool works
            // from there.
            args.insert (args.begin(), { "--plugin", bundle.string(), "--out", outName });
            const auto run = runTool (dir, args);
            // These are EXPECT, not ASSERT, so on a failure the WavFile is still returned and the
            // caller's own checks decide what follows.
            EXPECT_EQ (run.exitCode, 0) << run.err;

            WavFile wav;
            const auto problem = WavFile::read (dir / outName, wav);
            EXPECT_EQ (problem, "");
            return wav;
        }

        fs::path dir;
    };

    //==============================================================================
    class DemoRender : public RenderTool, public ::testing::WithParamInterface<int> {};

    TEST_P (DemoRender, IsAPlausibleStereoFile)
    {
        // The sample rate comes from INSTANTIATE_TEST_SUITE_P.
        const int rate = GetParam();
        // Floating point, so a clipped peak shows as one above 1.0.
        const auto run = runTool (dir, { "--plugin", bundle.string(), "--out", "demo.wav", "--rate", std::to_string (rate), "--bits", "32f" });

        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_EQ (run.err, "");
        EXPECT_NE (run.out.find ("demo.wav"), std::string::npos) << run.out;
        // A carriage return would mean the progress line was written although stdout was a file,
        // not a terminal.
        EXPECT_EQ (run.out.find ('\r'), std::string::npos) << "a progress line went to a pipe";

        WavFile wav;
        ASSERT_EQ (WavFile::read (dir / "demo.wav", wav), "");
        // Format tag 3 is IEEE float, as asked for with 32f.
        EXPECT_EQ (wav.formatTag, 3);
        EXPECT_EQ (wav.numChannels, 2);
        EXPECT_EQ (wav.sampleRate, rate);

        // The whole phrase, then a release tail much shorter than the --tail limit.
        EXPECT_GE (wav.numFrames(), (size_t) std::llround (demoEndSeconds * rate));
        EXPECT_LT (wav.seconds(), demoEndSeconds + 3.0);

        // With float samples nothing is clipped in the file, so a peak of 1.0 or above shows the
        // demo itself clips.
        EXPECT_LT (wav.peak(), 1.0f) << "the demo clips";
        EXPECT_GT (wav.peak(), 0.1f);

        for (const auto& channel : wav.channels)
            EXPECT_GT (rms (channel), 0.005);

        // Every passage sounds: opening, climb, climax and ending.
        for (double start : { 0.0, 4.5, 7.5, 12.5, 15.0 })
            EXPECT_GT (wav.peakBetween (start, start + 1.0), 0.01f) << "silence at " << start << " s";

        // The climax is on the loud layer: louder than the opening by its velocities and a harder pluck,
        // but the layers are recorded at nearly the same level, so crossing into it is no cliff.
        EXPECT_GT (wav.peakBetween (7.5, 11.5), 1.5f * wav.peakBetween (0.0, 7.5));
        // The climax peak must be 1.5 to 4 times the opening's: louder, but not by a jump.
        EXPECT_LT (wav.peakBetween (7.5, 11.5), 4.0f * wav.peakBetween (0.0, 7.5));
    }

    INSTANTIATE_TEST_SUITE_P (Rates, DemoRender, ::testing::Values (44100, 48000));

    //==============================================================================
    TEST_F (RenderTool, NotesSoundAtTheirPitchInBothLayersZonesAndRates)
    {
        // The expected frequencies are equal temperament with A at 440 Hz: note 60 at 261.6256 Hz
        // and note 72 at one octave above.
        struct Case { int rate, note, velocity; double expectedHz; };

        const Case cases[] = { { 48000, 60,  80, 261.6256 },    // soft, low zone at its root
                               { 48000, 60, 115, 261.6256 },    // loud
                               { 44100, 60,  80, 261.6256 },    // at the recordings' own rate
                               { 48000, 72,  80, 523.2511 } };  // high zone at its root

        for (const auto& c : cases)
        {
            SCOPED_TRACE ("note " + std::to_string (c.note) + " velocity " + std::to_string (c.velocity)
                          + " at " + std::to_string (c.rate) + " Hz");

            const auto midi = writeSingleNote (c.note, c.velocity);
            const auto wav = renderAndRead ({ "--midi", midi.string(), "--rate", std::to_string (c.rate), "--bits", "32f" });
            ASSERT_GE (wav.seconds(), 1.0);

            // Measured from 0.3 s over 0.7 s, past the attack; at 48 kHz that is 33600 samples
            // from sample 14400.
            const auto start = (size_t) (0.3 * c.rate), length = (size_t) (0.7 * c.rate);
            // The search band is 100 cents either side: a factor of about 1.0595, or 246.9 to
            // 277.2 Hz around middle C.
            const auto rangeFactor = std::pow (2.0, 100.0 / 1200.0);
            const auto measured = findPartialFrequency (wav.channels[0], c.rate, start, length,
                                                        c.expectedHz / rangeFactor, c.expectedHz * rangeFactor);
            const auto cents = 1200.0 * std::log2 (measured / c.expectedHz);

            // Within 5 cents of the expected pitch.
            EXPECT_LT (std::abs (cents), 5.0) << "measured " << measured << " Hz";
        }
    }

    //==============================================================================
    // A project bounced at another host rate must sound as it does at the
    // recordings' own rate: the same pitch and level, and a release of 0.1 s
    // (the envelope counts output samples, so it must be timed at the host's
    // rate). At 44.1 kHz the samples must not change by a single bit from those
    // this build rendered before the envelope followed the host's rate.
    TEST_F (RenderTool, EveryRateReleasesInATenthOfASecondAtThePitchAndLevelOf44k)
    {
        // lowestHz and highestHz bound the search for each note's partial, the same at every rate.
        struct Note { int note, velocity; double lowestHz, highestHz; };
        const Note notes[] = { { 60, 50, 200.0, 330.0 }, { 60, 120, 200.0, 330.0 },
                               { 72, 50, 400.0, 660.0 }, { 72, 120, 400.0, 660.0 } };
        constexpr size_t numNotes = std::size (notes);

        // 960 ticks a second, one note a second: each note released after 0.5 s,
        // then each again held for 0.8 s. The held copy plays the same samples,
        // so released / held is the envelope itself, whatever the string does.
        // Tenths of a second are whole samples at every rate below.
        SmfWriter smf { 480, { {} } };
        // 8 notes at one a second: k 0 to 3 end after 480 ticks (0.5 s), and k 4 to 7 repeat them
        // ending after 768 ticks (0.8 s).
        for (std::uint32_t k = 0; k < 2 * numNotes; ++k)
        {
            const auto& note = notes[k % numNotes];
            smf.tracks[0].push_back (SmfWriter::noteOn (k * 960, note.note, note.velocity));
            smf.tracks[0].push_back (SmfWriter::noteOff (k * 960 + (k < numNotes ? 480 : 768), note.note));
        }
        smf.write (dir / "notes.mid");

        // FNV-1a of the samples' bits, both channels, of the 44.1 kHz render.
        constexpr std::uint64_t samplesAt44k = 0x8cab5887604e197dull;
        // The bits of each float, low byte first, are fed through 64-bit FNV-1a channel after
        // channel, so any change to any sample changes the hash.
        const auto hashOf = [] (const WavFile& wav)
        {
            std::uint64_t hash = 0xcbf29ce484222325ull;
            for (const auto& channel : wav.channels)
                for (const auto x : channel)
                {
                    std::uint32_t bits;
                    std::memcpy (&bits, &x, sizeof (bits));
                    for (int byte = 0; byte < 4; ++byte)
                        hash = (hash ^ ((bits >> (8 * byte)) & 0xff)) * 0x100000001b3ull;
                }
            return hash;
        };

        // The loudest reading of a 10 ms RMS meter: unlike the largest sample, it
        // does not depend on where the samples fall on the waveform.
        const auto meterPeakDb = [] (const std::vector<float>& x, size_t from, size_t to, size_t window)
        {
            double loudest = 0.0;
            for (auto start = from; start + window <= to; start += window / 4)
            {
                double sum = 0.0;
                for (auto i = start; i < start + window; ++i)
                    sum += (double) x[i] * x[i];
                loudest = std::max (loudest, sum / (double) window);
            }
            return 10.0 * std::log10 (loudest + 1.0e-30);
        };

        // A HOME of its own, so a copy in ~/.lv2 cannot stand in for the built bundle.
        fs::create_directories (dir / "home");
        // Given as the prefix, so runTool sets HOME for the tool alone.
        const auto ownHome = "env HOME=" + quote ((dir / "home").string());
        // The VST3 bundle is always measured; the LV2 bundle is added only when the build defines
        // it.
        std::vector<std::pair<std::string, fs::path>> bundles { { "VST3", bundle } };
       #ifdef BRIGHTFRET_LV2_BUNDLE
        bundles.push_back ({ "LV2", BRIGHTFRET_LV2_BUNDLE });
       #endif

        for (const auto& [format, path] : bundles)
        {
            struct Measured { double hz, levelDb; };
            // Filled during the 44.1 kHz pass. That rate comes first in the list, so every later
            // rate is compared with it.
            Measured at44k[numNotes] {};

            for (const int rate : { 44100, 22050, 48000, 88200, 96000, 176400, 192000 })
            {
                SCOPED_TRACE (format + " at " + std::to_string (rate) + " Hz");
                WavFile wav;
                const auto run = runTool (dir, { "--plugin", path.string(), "--midi", "notes.mid", "--out", "out.wav",
                                                 "--rate", std::to_string (rate), "--bits", "32f" }, ownHome);
                ASSERT_EQ (run.exitCode, 0) << run.err;
                ASSERT_EQ (WavFile::read (dir / "out.wav", wav), "");
                // 8 notes at one a second must give nearly 8 s, allowing 0.2 s.
                ASSERT_GT (wav.seconds(), 2.0 * numNotes - 0.2);

                if (rate == 44100)
                    EXPECT_EQ (hashOf (wav), samplesAt44k) << std::hex << "0x" << hashOf (wav);

                const auto& x = wav.channels[0];
                // Tick times at 960 a second become sample offsets; one second is rate samples.
                const auto second = (size_t) rate;
                std::string releases;

                for (size_t k = 0; k < numNotes; ++k)
                {
                    const auto& note = notes[k];
                    SCOPED_TRACE ("note " + std::to_string (note.note) + " velocity " + std::to_string (note.velocity));
                    // held is the distance from note k to its held copy, note k + 4: 4 s at any k.
                    // For k = 1 at 48 kHz: on 48000, off 72000, held 192000.
                    const auto on = k * second, off = on + second / 2, held = (k + numNotes) * second - on;

                    // The last sample at which the envelope is still above -60 dB.
                    size_t last = off;
                    // Searched over 0.2 s after the release. The ratio to the held copy is the
                    // envelope, and 1e-3 is -60 dB. Samples where the held copy is below 1e-4 are
                    // skipped, so near-zero crossings do not give wild ratios.
                    for (auto i = off; i < off + second / 5; ++i)
                        if (std::abs (x[i + held]) > 1.0e-4f && std::abs (x[i] / x[i + held]) >= 1.0e-3f)
                            last = i;

                    // Counted from the note-off to one past the last sample still above -60 dB; it
                    // must be 100 ms within 1 ms.
                    const auto releaseMs = 1000.0 * (double) (last + 1 - off) / rate;
                    // Printed with 5 characters, such as 100.0.
                    releases += " " + std::to_string (releaseMs).substr (0, 5);
                    EXPECT_NEAR (releaseMs, 100.0, 1.0) << "release to -60 dB";

                    // The pitch comes from the held copy, from 50 ms after its onset over 0.4 s.
                    // The level comes from the released note before its note-off.
                    const Measured measured { findPartialFrequency (x, rate, on + held + second / 20, second * 2 / 5,
                                                                    note.lowestHz, note.highestHz),
                                              meterPeakDb (x, on, off, second / 100) };
                    if (rate == 44100)
                        at44k[k] = measured;

                    // The 44.1 kHz row compares with itself; every other rate must be within 1
                    // cent and 0.1 dB of it.
                    EXPECT_NEAR (1200.0 * std::log2 (measured.hz / at44k[k].hz), 0.0, 1.0) << "cents from 44.1 kHz's";
                    EXPECT_NEAR (measured.levelDb, at44k[k].levelDb, 0.1) << "peak level (dB) against 44.1 kHz's";
                }

                std::printf ("%s at %6d Hz: release to -60 dB (ms):%s\n", format.c_str(), rate, releases.c_str());
            }
        }
    }

    TEST_F (RenderTool, MergesAllTracksAndHonoursTheTempoMap)
    {
        // Two beats at 120 bpm, then 60 bpm: beat 3 falls at 2.0 s, not at 1.5 s.
        SmfWriter smf;
        // The first track holds only the tempo changes and the second only the notes; the tool
        // must merge them. With the tempo change at tick 960, ticks 1440 and 1920 fall at 2.0 s
        // and 2.5 s.
        smf.tracks = { { SmfWriter::tempo (0, 120.0), SmfWriter::tempo (960, 60.0) },
                       { SmfWriter::noteOn (0, 60, 80), SmfWriter::noteOff (240, 60),
                         SmfWriter::noteOn (1440, 64, 80), SmfWriter::noteOff (1920, 64) } };
        smf.write (dir / "tempo.mid");

        const auto wav = renderAndRead ({ "--midi", "tempo.mid", "--bits", "32f" });
        ASSERT_GT (wav.seconds(), 2.5);

        EXPECT_GT (wav.peakBetween (0.0, 0.25), 0.01f) << "the first note is missing";
        // The first note is released at tick 240, 0.25 s, so from 0.5 s nothing may sound until
        // the second note.
        EXPECT_LT (wav.peakBetween (0.5, 2.0), 1.0e-4f) << "something sounds between the notes";

        // The first sample from 2.0 s on above 1e-3 marks the onset; it must come within 10 ms.
        size_t onset = (size_t) (2.0 * wav.sampleRate);

        while (onset < wav.numFrames() && std::abs (wav.channels[0][onset]) < 1.0e-3f)
            ++onset;

        EXPECT_LT ((double) onset / wav.sampleRate, 2.01) << "the second note starts late or not at all";
    }

    TEST_F (RenderTool, SameMidiGivesIdenticalFiles)
    {
        // The committed demo file is the built-in phrase written out: both must play the same.
        ASSERT_EQ (runTool (dir, { "--write-demo-midi", "phrase.mid" }).exitCode, 0);
        EXPECT_EQ (readBytes (dir / "phrase.mid"), readBytes (DEMO_MIDI))
            << "regenerate " << DEMO_MIDI << " with render --write-demo-midi";

        // With no --midi the built-in phrase is rendered.
        renderAndRead ({}, "builtin.wav");
        renderAndRead ({ "--midi", DEMO_MIDI }, "file1.wav");
        renderAndRead ({ "--midi", DEMO_MIDI }, "file2.wav");

        const auto first = readBytes (dir / "file1.wav");
        ASSERT_FALSE (first.empty());
        // Whole files are compared, headers included, so the renders must be bit for bit the same.
        EXPECT_TRUE (first == readBytes (dir / "file2.wav")) << "two renders of one file differ";
        EXPECT_TRUE (first == readBytes (dir / "builtin.wav")) << "the file and the built-in phrase render differently";
    }

    TEST_F (RenderTool, WritesEachSampleFormat)
    {
        const auto midi = writeSingleNote (60, 80).string();
        const auto reference = renderAndRead ({ "--midi", midi, "--bits", "32f" }, "reference.wav");
        ASSERT_EQ (reference.formatTag, 3);
        ASSERT_EQ (reference.bitsPerSample, 32);

        struct Case { std::vector<std::string> bitsArgs; int formatTag, bitsPerSample; };

        // The last case passes no --bits, and the default must be 24-bit PCM.
        for (const auto& c : { Case { { "--bits", "16" }, 1, 16 }, Case { { "--bits", "24" }, 1, 24 }, Case { {}, 1, 24 } })
        {
            SCOPED_TRACE (c.bitsArgs.empty() ? "default" : c.bitsArgs[1]);
            auto args = c.bitsArgs;
            args.insert (args.end(), { "--midi", midi });
            const auto wav = renderAndRead (args);

            EXPECT_EQ (wav.formatTag, c.formatTag);
            EXPECT_EQ (wav.bitsPerSample, c.bitsPerSample);
            ASSERT_EQ (wav.numFrames(), reference.numFrames());

            // The same audio, only quantised.
            const float step = 1.0f / (float) (1 << (c.bitsPerSample - 1));
            float worst = 0.0f;

            for (size_t i = 0; i < wav.numFrames(); ++i)
                worst = std::max (worst, std::abs (wav.channels[0][i] - reference.channels[0][i]));

            EXPECT_LE (worst, step);
        }
    }

    TEST_F (RenderTool, FloatFilesHaveTheHeaderTheFormatDefines)
    {
        const auto wav = renderAndRead ({ "--midi", writeSingleNote (60, 80).string(), "--bits", "32f" });
        ASSERT_GT (wav.numFrames(), 0u);

        // The chunks in file order: a float file needs an 18-byte 'fmt ' chunk with
        // an empty extension, and a 'fact' chunk giving the frames per channel.
        const auto bytes = readBytes (dir / "out.wav");
        ASSERT_GE (bytes.size(), 12u);
        ASSERT_EQ (std::string (bytes.begin(), bytes.begin() + 4), "RIFF");
        // Reads an unsigned little-endian value of numBytes bytes, from the highest byte down to
        // the lowest.
        const auto le = [&] (size_t at, int numBytes)
        {
            std::uint32_t value = 0;

            for (int i = numBytes; --i >= 0;)
                value = (value << 8) | bytes[at + (size_t) i];

            return value;
        };
        // The RIFF size counts everything after its own 8-byte header.
        EXPECT_EQ (le (4, 4), bytes.size() - 8);

        std::map<std::string, std::pair<size_t, std::uint32_t>> chunks;   // name: offset of the body, size
        std::vector<std::string> order;

        // Every chunk is an 8-byte header and its body, plus one pad byte when the body size is
        // odd.
        for (size_t at = 12; at + 8 <= bytes.size(); at += 8 + le (at + 4, 4) + (le (at + 4, 4) & 1))
        {
            const std::string name (bytes.begin() + (long) at, bytes.begin() + (long) at + 4);
            chunks[name] = { at + 8, le (at + 4, 4) };
            order.push_back (name);
        }

        EXPECT_EQ (order, (std::vector<std::string> { "fmt ", "fact", "data" }));
        ASSERT_TRUE (chunks.count ("fmt ") && chunks.count ("fact") && chunks.count ("data"));

        const auto [fmt, fmtSize] = chunks["fmt "];
        EXPECT_EQ (fmtSize, 18u);
        // Fields of the format chunk: the format tag at offset 0, the extension size at offset 16.
        EXPECT_EQ (le (fmt, 2), 3u);          // IEEE float
        EXPECT_EQ (le (fmt + 16, 2), 0u);     // extension size
        EXPECT_EQ (le (chunks["fact"].first, 4), wav.numFrames());
        // Two channels of 4-byte samples.
        EXPECT_EQ (chunks["data"].second, wav.numFrames() * 2 * 4);

        // What other programs make of it: no warning, the same length.
        const auto out = (dir / "out.wav").string();
        const auto info = dir / "info.txt";

        // sndfile-info and sox read the file on their own; each must report the right frame count
        // and no warning.
        for (const auto& [command, lengthLine] : { std::pair { "sndfile-info " + quote (out), "Frames      : " + std::to_string (wav.numFrames()) },
                                                   std::pair { "sox --i " + quote (out), std::to_string (wav.numFrames()) + " samples" } })
        {
            SCOPED_TRACE (command);
            ASSERT_EQ (std::system ((command + " >" + quote (info.string()) + " 2>&1").c_str()), 0)
                << readText (info) << "(sndfile-programs and sox come with scripts/bootstrap.sh)";

            auto text = readText (info);
            EXPECT_NE (text.find (lengthLine), std::string::npos) << text;
            // Lower case, so a warning is found however it is capitalised.
            std::transform (text.begin(), text.end(), text.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
            EXPECT_EQ (text.find ("warn"), std::string::npos) << readText (info);
        }
    }

    TEST_F (RenderTool, TailEndsInSilenceOrAtTheLimit)
    {
        // The note is released at 1.0 s, the file's last event.
        const auto midi = writeSingleNote (60, 80).string();

        struct Case { std::vector<std::string> extraArgs; double minSeconds, maxSeconds; };

        // By default the tail runs from the note-off at 1.0 s through the 0.1 s release and then
        // 100 ms below -90 dBFS. A given --tail cuts the file at exactly 1.0 s plus its length.
        const Case cases[] = { { {},                 1.15, 1.35 },    // 0.1 s release, then 100 ms below -90 dBFS
                               { { "--tail", "0.05" }, 1.05, 1.05 },
                               { { "--tail", "0" },    1.0,  1.0 } };

        for (const auto& c : cases)
        {
            auto args = c.extraArgs;
            args.insert (args.end(), { "--midi", midi, "--bits", "32f" });
            const auto wav = renderAndRead (args);

            // args[0] is the first argument, which shows the --tail case or the default in the
            // trace.
            EXPECT_GE (wav.numFrames(), (size_t) std::llround (c.minSeconds * wav.sampleRate)) << args[0];
            EXPECT_LE (wav.numFrames(), (size_t) std::llround (c.maxSeconds * wav.sampleRate)) << args[0];
        }

        const auto silentEnd = renderAndRead ({ "--midi", midi, "--bits", "32f" });
        // Exactly the last 100 ms, without the sample before them (the last one at -90 dBFS or above);
        // half a sample in, so rounding cannot take it in again.
        const auto lastTenth = (double) (silentEnd.numFrames() - (size_t) std::llround (0.1 * silentEnd.sampleRate) + 0.5)
                               / silentEnd.sampleRate;
        // 3.1622777e-5 is -90 dBFS.
        EXPECT_LT (silentEnd.peakBetween (lastTenth, silentEnd.seconds()), 3.1622777e-5f) << "not 100 ms below -90 dBFS";
        EXPECT_GT (silentEnd.peakBetween (1.0, 1.05), 1.0e-3f) << "the release was cut short";
    }

    //==============================================================================
    TEST_F (RenderTool, LoudNotesReleaseAndSustainAtEveryBlockSize)
    {
        // 120 bpm, 480 ticks a beat: 960 ticks a second. Both notes are loud and
        // let go by an ordinary note-off, which makes the blocks after it soft.
        const auto event = [] (std::uint32_t tick, std::uint8_t a, std::uint8_t b, std::uint8_t c) { return SmfWriter::Event { tick, { a, b, c } }; };

        // One loud note released at tick 480, 0.5 s, with a note-off velocity of 64.
        SmfWriter released { 480, { { event (0, 0x90, 60, 120), event (480, 0x80, 60, 64) } } };
        released.write (dir / "released.mid");

        // The sustain pedal goes down at tick 0 and the note-off at tick 240 comes while it is
        // held. Modulation (controller 1) changes every 48 ticks from tick 288, and the pedal goes
        // up at tick 960, 1.0 s.
        SmfWriter sustained { 480, { { event (0, 0xb0, 64, 127), event (1, 0x90, 60, 120), event (240, 0x80, 60, 64) } } };
        for (std::uint32_t tick = 288; tick < 960; tick += 48)
            sustained.tracks[0].push_back (event (tick, 0xb0, 1, (std::uint8_t) (tick / 48)));
        sustained.tracks[0].push_back (event (960, 0xb0, 64, 0));
        sustained.write (dir / "sustained.mid");

        // The largest difference between neighbouring left-channel samples over a stretch of time,
        // stopping at the end of the file.
        const auto biggestStep = [] (const WavFile& wav, double from, double to)
        {
            float step = 0.0f;
            for (auto i = (size_t) (from * wav.sampleRate) + 1; i < (size_t) (to * wav.sampleRate) && i < wav.numFrames(); ++i)
                step = std::max (step, std::abs (wav.channels[0][i] - wav.channels[0][i - 1]));
            return step;
        };

        for (const char* block : { "64", "256", "1024" })
        {
            SCOPED_TRACE (std::string ("block size ") + block);

            const auto a = renderAndRead ({ "--midi", "released.mid", "--block", block, "--bits", "32f" }, "released.wav");
            ASSERT_GT (a.seconds(), 0.6);
            // The 50 ms after the note-off must keep at least 40% of the peak of the 50 ms before
            // it.
            EXPECT_GT (a.peakBetween (0.5, 0.55), 0.4f * a.peakBetween (0.45, 0.5)) << "cut at the note-off";
            // No step around the note-off may exceed the largest step of the sounding note by more
            // than 5%.
            EXPECT_LE (biggestStep (a, 0.49, 0.6), 1.05f * biggestStep (a, 0.3, 0.49)) << "a click around the note-off";
            // A 0.1 s release from 0.5 s must leave exactly zero after 0.601 s.
            EXPECT_EQ (a.peakBetween (0.601, a.seconds()), 0.0f) << "sounds after its 0.1 s release";

            const auto b = renderAndRead ({ "--midi", "sustained.mid", "--block", block, "--bits", "32f" }, "sustained.wav");
            ASSERT_GT (b.seconds(), 1.1);
            // While the pedal holds the note, 0.9 to 1.0 s must keep at least 5% of the early
            // peak.
            EXPECT_GT (b.peakBetween (0.9, 1.0), 0.05f * b.peakBetween (0.2, 0.25)) << "the pedal did not hold the note";
            EXPECT_GT (b.peakBetween (1.0, 1.05), 0.4f * b.peakBetween (0.95, 1.0)) << "cut at pedal-up";
            // The release from pedal-up at 1.0 s must leave exactly zero after 1.101 s.
            EXPECT_EQ (b.peakBetween (1.101, b.seconds()), 0.0f) << "sounds after its release from pedal-up";
        }
    }

    //==============================================================================
    TEST_F (RenderTool, LoudNotesPlayLoudWhateverFollowsThemAtEveryBlockSize)
    {
        // One loud note a second, each followed 50 samples later (one tick at
        // 48 kHz) by another kind of message; the pedals go up again just
        // before the note-off. None of them changes the note until then, so
        // the file must come out bit for bit as the same notes alone, whatever
        // the block size. (JUCE's synthesiser releases a held key's note when
        // the sostenuto pedal goes up: that row is compared up to there.)
        const auto event = [] (std::uint32_t tick, std::vector<std::uint8_t> bytes) { return SmfWriter::Event { tick, std::move (bytes) }; };
        // Modulation, volume, sustain, sostenuto and soft pedal, then pitch bend, channel
        // pressure, poly pressure, program change and a note-off for another key, 64.
        const std::vector<std::vector<std::uint8_t>> followers = {
            { 0xb0, 1, 100 }, { 0xb0, 7, 90 }, { 0xb0, 64, 127 }, { 0xb0, 66, 127 }, { 0xb0, 67, 127 },
            { 0xe0, 0, 80 }, { 0xd0, 80 }, { 0xa0, 60, 80 }, { 0xc0, 5 }, { 0x80, 64, 30 },
        };

        SmfWriter plain, followed;
        plain.tracks.resize (1);
        followed.tracks.resize (1);

        // Row n has its note-on at second n, its follower one tick later and its note-off at tick
        // 800; the plain file has the same notes without followers.
        for (size_t row = 0; row < followers.size(); ++row)
        {
            const auto start = (std::uint32_t) (row * 960);
            const auto& f = followers[row];

            for (auto* smf : { &plain, &followed })
                smf->tracks[0].push_back (SmfWriter::noteOn (start, 60, 120));

            followed.tracks[0].push_back (event (start + 1, f));
            // Controllers from 64 up are the pedals here; each is let up one tick before the
            // note-off.
            if (f[0] == 0xb0 && f[1] >= 64)
                followed.tracks[0].push_back (event (start + 799, { 0xb0, f[1], 0 }));

            for (auto* smf : { &plain, &followed })
                smf->tracks[0].push_back (SmfWriter::noteOff (start + 800, 60));
        }

        plain.write (dir / "plain.mid");
        followed.write (dir / "followed.mid");

        // The reference is the plain file at the smallest block size; every other file and block
        // size must equal it exactly.
        const auto reference = renderAndRead ({ "--midi", "plain.mid", "--block", "64", "--bits", "32f" }, "reference.wav");
        ASSERT_GT (reference.seconds(), (double) followers.size() - 0.5);

        for (const char* block : { "64", "256", "1024", "4096" })
        {
            for (const char* file : { "plain", "followed" })
            {
                SCOPED_TRACE (std::string (file) + ", block size " + block);
                const auto wav = renderAndRead ({ "--midi", std::string (file) + ".mid", "--block", block, "--bits", "32f" });
                // Equal length, to the frame, before samples are compared.
                ASSERT_EQ (wav.numFrames(), reference.numFrames());

                for (size_t i = 0; i < wav.numFrames(); ++i)
                {
                    // Without --rate the file is at 48 kHz, so the row is the second, and one tick
                    // is 50 samples. The sostenuto row is skipped from 799 ticks, 39950 samples,
                    // into its second.
                    const auto row = i / 48000;
                    if (row < followers.size() && followers[row] == std::vector<std::uint8_t> { 0xb0, 66, 127 } && i % 48000 >= 799 * 50)
                        continue;

                    ASSERT_EQ (wav.channels[0][i], reference.channels[0][i]) << "follower " << row << ", sample " << i;
                }
            }
        }
    }

    TEST_F (RenderTool, AMixedChordInOneBlockPlaysEachNoteInItsOwnLayer)
    {
        // The loud and the soft note alone, then both as one chord at tick 0 in either order.
        SmfWriter loud { 480, { { SmfWriter::noteOn (0, 60, 120), SmfWriter::noteOff (960, 60) } } };
        SmfWriter soft { 480, { { SmfWriter::noteOn (0, 64, 48), SmfWriter::noteOff (960, 64) } } };
        SmfWriter loudFirst { 480, { { SmfWriter::noteOn (0, 60, 120), SmfWriter::noteOn (0, 64, 48),
                                       SmfWriter::noteOff (960, 60), SmfWriter::noteOff (960, 64) } } };
        SmfWriter softFirst { 480, { { SmfWriter::noteOn (0, 64, 48), SmfWriter::noteOn (0, 60, 120),
                                       SmfWriter::noteOff (960, 64), SmfWriter::noteOff (960, 60) } } };

        loud.write (dir / "loud.mid");
        soft.write (dir / "soft.mid");
        loudFirst.write (dir / "loudFirst.mid");
        softFirst.write (dir / "softFirst.mid");

        for (const char* block : { "64", "4096" })
        {
            SCOPED_TRACE (std::string ("block size ") + block);
            const auto a = renderAndRead ({ "--midi", "loud.mid", "--block", block, "--bits", "32f" }, "loud.wav");
            const auto b = renderAndRead ({ "--midi", "soft.mid", "--block", block, "--bits", "32f" }, "soft.wav");

            for (const char* chord : { "loudFirst", "softFirst" })
            {
                // Each file ends where its sound does, to the sample.
                const auto both = renderAndRead ({ "--midi", std::string (chord) + ".mid", "--block", block, "--bits", "32f" });
                ASSERT_GT (both.seconds(), 1.0) << chord;

                // Up to the shortest file, the chord must be the sum of the two notes played
                // alone, within 1e-6.
                for (size_t i = 0; i < std::min ({ both.numFrames(), a.numFrames(), b.numFrames() }); ++i)
                    ASSERT_NEAR (both.channels[0][i], a.channels[0][i] + b.channels[0][i], 1.0e-6f) << chord << ", sample " << i;
            }
        }
    }

    //==============================================================================
    TEST_F (RenderTool, BadInputIsRefusedWithoutLeavingFiles)
    {
        const auto note = writeSingleNote (60, 80).string();
        writeText (dir / "notes.txt", "not a MIDI file\n");

        // A header that promises a track which is cut off.
        auto truncated = SmfWriter { 480, { { SmfWriter::noteOn (0, 60, 80), SmfWriter::noteOff (480, 60) } } }.toBytes();
        // Dropping the last 6 bytes leaves a track shorter than its header says.
        truncated.resize (truncated.size() - 6);
        writeText (dir / "truncated.mid", std::string (truncated.begin(), truncated.end()));

        // Timing that cannot be played: it must be refused before anything renders.
        const auto noteAt = [] (std::uint32_t offTick) { return std::vector<SmfWriter::Event> { SmfWriter::noteOn (0, 60, 80), SmfWriter::noteOff (offTick, 60) }; };
        SmfWriter { 0, { noteAt (480) } }.write (dir / "division0.mid");
        // The high byte 0xe7 is negative as a signed byte, giving 25 frames per second; the low
        // byte gives 0 ticks per frame.
        SmfWriter { 0xe700, { noteAt (480) } }.write (dir / "smpte0.mid");                // 25 frames/s, 0 ticks per frame
        // A set-tempo meta event with 0 microseconds per beat.
        SmfWriter { 480, { { { 0, { 0xff, 0x51, 0x03, 0, 0, 0 } } }, noteAt (480) } }.write (dir / "tempo0.mid");
        SmfWriter { 480, { noteAt ((1u << 28) - 1) } }.write (dir / "farEvent.mid");       // the longest delta time a file can hold
        // 19200 ticks, 20 s at 960 ticks a second, against a limit of 10 s.
        SmfWriter { 480, { noteAt (480 * 2 * 20) } }.write (dir / "twentySeconds.mid");
        // 2880000 ticks make 3000 s. At 384000 Hz with 2 channels of 4 bytes, that is 9.216e9
        // bytes, past what a 32-bit RIFF size can hold.
        SmfWriter { 480, { noteAt (480 * 2 * 3000) } }.write (dir / "fiftyMinutes.mid");

        // An empty folder, a plain file and a bundle whose only class is an effect, each named
        // like a bundle.
        fs::create_directories (dir / "Empty.vst3");
        writeText (dir / "Fake.vst3", "not a shared library");
        fs::create_directories (dir / "Echo.vst3/Contents/Resources");
        writeText (dir / "Echo.vst3/Contents/Resources/moduleinfo.json", R"({
  "Name": "Echo", "Version": "1.0.0",
  "Factory Info": { "Vendor": "Test", "URL": "", "E-Mail": "",
                    "Flags": { "Unicode": true, "Classes Discardable": false, "Component Non Discardable": false } },
  "Classes": [ { "CID": "0123456789ABCDEF0123456789ABCDEF", "Category": "Audio Module Class", "Name": "Echo",
                 "Vendor": "Test", "Version": "1.0.0", "SDKVersion": "VST 3.7.12", "Sub Categories": [ "Fx", "Delay" ],
                 "Class Flags": 0, "Cardinality": 2147483647, "Snapshots": [ ] } ]
})");

        const auto out = dir / "out";
        // A folder named like the output file, which the tool must refuse to write over.
        fs::create_directories (out / "folder.wav");
        const auto plugin = bundle.string();
        const auto wav = (out / "song.wav").string();

        struct Case { std::vector<std::string> args; std::string message, prefix; };

        // Each row gives the arguments, the text its one stderr line must contain and an optional
        // shell prefix.
        std::vector<Case> cases =
        {
            { { "--plugin", plugin, "--midi", "missing.mid", "--out", wav },            "no such MIDI file" },
            { { "--plugin", plugin, "--midi", dir.string(), "--out", wav },             "it is a folder" },
            { { "--plugin", plugin, "--midi", "notes.txt", "--out", wav },              "is not a Standard MIDI File" },
            { { "--plugin", plugin, "--midi", "truncated.mid", "--out", wav },          "damaged Standard MIDI File" },
            { { "--plugin", plugin, "--midi", "division0.mid", "--out", wav },          "time division of 0 ticks" },
            { { "--plugin", plugin, "--midi", "smpte0.mid", "--out", wav },             "25 frames per second and 0 ticks per frame" },
            { { "--plugin", plugin, "--midi", "tempo0.mid", "--out", wav },             "impossible tempo of 0" },
            { { "--plugin", plugin, "--midi", "farEvent.mid", "--out", wav },           "beyond the limit of 3600.0 s" },
            { { "--plugin", plugin, "--midi", "twentySeconds.mid", "--out", wav, "--max-length", "10" }, "beyond the limit of 10.0 s" },
            { { "--plugin", plugin, "--midi", "fiftyMinutes.mid", "--out", wav, "--rate", "384000", "--bits", "32f" },
                                                                                        "would not fit in a 32-bit float WAV file" },
            { { "--plugin", "Missing.vst3", "--midi", note, "--out", wav },             "no such plug-in bundle" },
            { { "--plugin", note, "--out", wav },                                       "is not a VST3 bundle" },
            { { "--plugin", "Empty.vst3", "--out", wav },                               "no plug-in classes found" },
            { { "--plugin", "Fake.vst3", "--out", wav },                                "no plug-in classes found" },
            { { "--plugin", "Echo.vst3", "--out", wav },                                "has no instrument class" },
            { { "--plugin", plugin, "--out", (out / "no/such/folder.wav").string() },   "there is no folder" },
            { { "--plugin", plugin, "--out", (out / "folder.wav").string() },           "it is a folder" },
            { { "--plugin", plugin, "--out", wav, "--rate", "7999" },                   "impossible sample rate" },
            { { "--plugin", plugin, "--out", wav, "--rate", "384001" },                 "impossible sample rate" },
            { { "--plugin", plugin, "--out", wav, "--rate", "44.1k" },                  "impossible sample rate" },
            { { "--plugin", plugin, "--out", wav, "--block", "0" },                     "impossible block size" },
            { { "--plugin", plugin, "--out", wav, "--block", "8193" },                  "impossible block size" },
            { { "--plugin", plugin, "--out", wav, "--bits", "20" },                     "unsupported sample format" },
            { { "--plugin", plugin, "--out", wav, "--tail", "-1" },                     "impossible tail length" },
            { { "--plugin", plugin, "--out", wav, "--max-length", "0" },                "impossible maximum length" },
            { { "--plugin", plugin, "--out", wav, "--max-length", "86401" },            "impossible maximum length" },
            { { "--plugin", plugin, "--out", wav, "--loud" },                           "unknown option" },
            { { "--plugin", plugin, "--out", wav, "--rate" },                           "--rate needs a value" },
            { { "--out", wav },                                                         "--plugin is required" },
            { { "--plugin", plugin },                                                   "nothing to do" },
            { { "--plugin", plugin, "--midi", note, "--editor-screenshot", (out / "e.png").string() }, "--midi needs --out" },
            { { "--plugin", plugin, "--editor-screenshot", (out / "editor.png").string() }, "no X display", "env -u DISPLAY" },
        };

       #ifdef BRIGHTFRET_LV2_URI
        fs::create_directories (dir / "Empty.lv2");
        writeText (dir / "Fake.lv2", "not a bundle");
        fs::create_directories (dir / "Echo.lv2");
        writeText (dir / "Echo.lv2/manifest.ttl", R"(@prefix doap: <http://usefulinc.com/ns/doap#> .
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
<urn:test:echo> a lv2:Plugin , lv2:DelayPlugin ;
    doap:name "Echo" ;
    lv2:binary <echo.so> ;
    lv2:port [ a lv2:AudioPort , lv2:InputPort ; lv2:index 0 ; lv2:symbol "in" ; lv2:name "In" ] ,
             [ a lv2:AudioPort , lv2:OutputPort ; lv2:index 1 ; lv2:symbol "out" ; lv2:name "Out" ] .
)");

        // An older copy of the plug-in where LV2 hosts look first would be played instead.
        const auto shadowHome = dir / "home";
        // An older bundle with the same plug-in URI in a user's LV2 folder, used only in the row
        // that sets HOME to shadowHome.
        fs::create_directories (shadowHome / ".lv2/Old.lv2");
        writeText (shadowHome / ".lv2/Old.lv2/manifest.ttl", "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                                             "<" BRIGHTFRET_LV2_URI "> a lv2:Plugin ; lv2:binary <libBrightfret.so> .\n");

        cases.insert (cases.end(), {
            { { "--plugin", "Empty.lv2", "--out", wav },             "no plug-in classes found" },
            { { "--plugin", "Fake.lv2", "--out", wav },              "no plug-in classes found" },
            { { "--plugin", "Echo.lv2", "--out", wav },              "has no instrument class" },
            { { "--plugin", BRIGHTFRET_LV2_BUNDLE, "--editor-screenshot", (out / "e.png").string() }, "needs a .vst3 bundle" },
            { { "--plugin", BRIGHTFRET_LV2_BUNDLE, "--out", wav },   "is also installed in " + (shadowHome / ".lv2/Old.lv2").string(),
              "env HOME=" + quote (shadowHome.string()) },
        });
       #endif

        // The out folder must look the same after every refused run; folder.wav is already in it
        // and must stay.
        const auto before = listFolder (out);

        for (const auto& c : cases)
        {
            std::string commandLine;

            for (const auto& arg : c.args)
                commandLine += arg + " ";

            SCOPED_TRACE (commandLine);
            const auto run = runTool (dir, c.args, c.prefix);

            EXPECT_NE (run.exitCode, 0);
            EXPECT_NE (run.err.find (c.message), std::string::npos) << run.err;
            // The refusal is one line, with nothing else written to stderr.
            EXPECT_EQ (std::count (run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            EXPECT_EQ (listFolder (out), before) << "a file was left behind";
        }
    }

    TEST_F (RenderTool, InterruptedRenderLeavesNothingBehind)
    {
        // A note an hour in keeps the tool busy long enough to be interrupted.
        const SmfWriter smf { 480, { { SmfWriter::noteOn (0, 60, 80), SmfWriter::noteOff (480, 60),
                                       SmfWriter::noteOn (480 * 7200, 60, 80), SmfWriter::noteOff (480 * 7201, 60) } } };
        // The second note starts 7200 beats in, an hour at 120 bpm, within the --max-length of
        // 7200 s.
        smf.write (dir / "long.mid");

        const auto out = dir / "out";
        fs::create_directories (out);

        const std::string outPath = (out / "long.wav").string(), errPath = (dir / "stderr.txt").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        // Stdout is thrown away and stderr kept in a file for the message check.
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

        std::vector<std::string> args { tool.string(), "--plugin", bundle.string(), "--midi", (dir / "long.mid").string(),
                                        "--out", outPath, "--max-length", "7200" };
        std::vector<char*> argv;

        for (auto& arg : args)
            argv.push_back (arg.data());

        argv.push_back (nullptr);

        pid_t pid = 0;
        // Started directly, not through a shell, so pid is the tool itself and the signal reaches
        // it.
        ASSERT_EQ (posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy (&actions);

        // Interrupt once the temporary file exists, that is, mid-render.
        for (int i = 0; i < 300 && listFolder (out).empty(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (50));

        // Waits up to 300 times 50 ms, 15 s, for the temporary file to appear in out.
        EXPECT_FALSE (listFolder (out).empty()) << "rendering never started";
        // SIGINT, as from Ctrl-C in a terminal.
        kill (pid, SIGINT);

        int status = 0;
        ASSERT_EQ (waitpid (pid, &status, 0), pid);

        // The tool must catch the signal, remove its temporary file and exit with a nonzero code
        // of its own.
        ASSERT_TRUE (WIFEXITED (status)) << "the tool died from the signal instead of cleaning up";
        EXPECT_NE (WEXITSTATUS (status), 0);
        EXPECT_NE (readText (errPath).find ("interrupted"), std::string::npos) << readText (errPath);
        EXPECT_TRUE (listFolder (out).empty()) << "a file was left behind";
    }

   #ifdef BRIGHTFRET_LV2_BUNDLE
    //==============================================================================
    // Both builds run the same processor behind different wrappers and hosts. The
    // MIDI reaches it at the same sample positions, so the samples must be identical.
    TEST_F (RenderTool, Vst3AndLv2BuildsRenderTheSameSamples)
    {
        const fs::path lv2Bundle = BRIGHTFRET_LV2_BUNDLE;
        ASSERT_TRUE (fs::is_directory (lv2Bundle)) << lv2Bundle;

        // A HOME of its own, so a copy in ~/.lv2 cannot stand in for the built bundle.
        fs::create_directories (dir / "home");
        const auto ownHome = "env HOME=" + quote ((dir / "home").string());
        const auto loudNote = writeSingleNote (72, 120).string();

        struct Case { std::string name; std::vector<std::string> args; };

        // The demo at two rates and block sizes, one of them an odd 37, and one loud note rendered
        // in a single block.
        const Case cases[] = { { "demo at 48 kHz in blocks of 256", {} },
                               { "demo at 44.1 kHz in blocks of 37", { "--rate", "44100", "--block", "37" } },
                               { "loud high note in one block of 4096", { "--midi", loudNote, "--block", "4096" } } };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            WavFile rendered[2];

            for (int i = 0; i < 2; ++i)
            {
                auto args = c.args;
                // Run 0 uses the VST3 bundle and run 1 the LV2 bundle, with the same other
                // arguments and HOME.
                args.insert (args.begin(), { "--plugin", (i == 0 ? bundle : lv2Bundle).string(), "--out", "out.wav", "--bits", "32f" });
                const auto run = runTool (dir, args, ownHome);
                ASSERT_EQ (run.exitCode, 0) << run.err;
                ASSERT_EQ (WavFile::read (dir / "out.wav", rendered[i]), "");
            }

            const auto& vst3 = rendered[0];
            const auto& lv2 = rendered[1];
            ASSERT_EQ (lv2.numChannels, vst3.numChannels);
            ASSERT_EQ (lv2.numFrames(), vst3.numFrames());
            EXPECT_GT (vst3.peak(), 0.01f);

            float largest = 0.0f;
            size_t differing = 0;

            for (size_t ch = 0; ch < vst3.channels.size(); ++ch)
            {
                for (size_t i = 0; i < vst3.numFrames(); ++i)
                {
                    const auto difference = std::abs (vst3.channels[ch][i] - lv2.channels[ch][i]);
                    largest = std::max (largest, difference);
                    differing += difference > 0.0f ? 1 : 0;
                }
            }

            // Any sample differing at all fails; largest shows how far apart they are.
            EXPECT_EQ (differing, 0u) << "largest difference " << largest;
        }
    }
   #endif

    //==============================================================================
    TEST_F (RenderTool, EditorScreenshotShowsThePaintedEditor)
    {
        // The test is skipped when the shell cannot find xvfb-run.
        if (std::system ("command -v xvfb-run >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "xvfb-run is not installed";

        // xvfb-run -a picks a free display number and starts a 1024x768 screen at 24 bits for the
        // tool.
        const auto run = runTool (dir, { "--plugin", bundle.string(), "--editor-screenshot", "editor.png" },
                                  "xvfb-run -a -s '-screen 0 1024x768x24'");
        ASSERT_EQ (run.exitCode, 0) << run.out << run.err;

        PngPicture picture;
        ASSERT_EQ (PngPicture::read (dir / "editor.png", picture), "");
        EXPECT_EQ (picture.width, 400);
        EXPECT_EQ (picture.height, 300);

        // A failed embedding leaves the host's black backdrop.
        const auto black = std::count (picture.pixels.begin(), picture.pixels.end(), 0xff000000u);
        EXPECT_LT (black, (long) picture.pixels.size() / 2);
        EXPECT_GE (picture.countDistinctColours(), 16);
    }
}
