// Costs of the processor against the floor its design sets: the same voices
// rendered by bare juce::Synthesiser objects. Run: build/bench/ProcessorBench
#include <benchmark/benchmark.h>
#include "PluginProcessor.h"
#include "BinaryData.h"

#include <map>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;
    // 256 blocks of 256 samples: 65,536 samples at 48 kHz between restarts.
    constexpr int blocksPerRetrigger = 256;   // 1.4 s: every note is still sounding

    /** Distinct notes spread over both zones: half below 67, half from 67 up. */
    std::vector<int> notesFor (int numVoices)
    {
        // Even indices go low from 48, odd ones high from 67: 4 voices give 48, 67, 49, 68; 32
        // give 48 to 63 and 67 to 82, sixteen per zone, which BareLayer's 16 voices per
        // synthesiser hold without stealing.
        std::vector<int> notes;
        for (int i = 0; i < numVoices; ++i)
            notes.push_back (i % 2 == 0 ? 48 + i / 2 : 67 + i / 2);
        return notes;
    }

    void startNotes (std::initializer_list<juce::Synthesiser*> synths, const std::vector<int>& notes)
    {
        for (auto* synth : synths)
        {
            // Channel 0 stops every channel, and without tail-off the voices free at once, so each
            // restart begins from the same voice count instead of piling new notes onto fading
            // ones.
            synth->allNotesOff (0, false);
            // noteOn is called directly, not through handleMidiEvent, so no velocity range filters
            // it; each synthesiser starts only the notes its sounds' key ranges cover.
            for (int note : notes)
                synth->noteOn (1, note, 1.0f);
        }
    }

    /** One layer in two bare synthesisers, built as the processor builds its own. */
    struct BareLayer
    {
        juce::Synthesiser low, high;

        // loud picks the recordings the processor's rows give synthC3v1 and synthC4v1; soft those
        // of synthC3 and synthC4.
        explicit BareLayer (bool loud = true)
        {
            juce::AudioFormatManager formats;
            formats.registerBasicFormats();

            const auto* lowData  = loud ? BinaryData::temp_binary_data_1 : BinaryData::temp_binary_data_0;
            const auto* highData = loud ? BinaryData::temp_binary_data_3 : BinaryData::temp_binary_data_2;
            const int lowSize    = loud ? BinaryData::temp_binary_data_1Size : BinaryData::temp_binary_data_0Size;
            const int highSize   = loud ? BinaryData::temp_binary_data_3Size : BinaryData::temp_binary_data_2Size;

            // Each tuple: synthesiser, recording, its size, root note and the half-open key range
            // from to to.
            for (auto [synth, data, size, root, from, to] : { std::tuple { &low,  lowData,  lowSize,  60, 0, 67 },
                                                              std::tuple { &high, highData, highSize, 72, 67, 128 } })
            {
                synth->setCurrentPlaybackSampleRate (sampleRate);
                synth->setMinimumRenderingSubdivisionSize (1, false);   // as the processor's
                for (int i = 0; i < 16; ++i)
                    synth->addVoice (new juce::SamplerVoice());

                std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (
                    std::make_unique<juce::MemoryInputStream> (data, (size_t) size, false)));
                juce::BigInteger notes;
                // setRange takes a start and a count: 0 with 67 covers keys 0 to 66, 67 with 61
                // covers 67 to 127.
                notes.setRange (from, to - from, true);
                // Attack 0 s, release 0.1 s and at most 10 s of recording, the values the
                // processor passes.
                synth->addSound (new juce::SamplerSound ("bare", *reader, notes, root, 0.0, 0.1, 10.0));
            }
        }
    };

    /** A block's MIDI: a modulation-wheel value every `spacing` samples (none for 0),
        as a host plays a controller lane; each one splits the voices' rendering. */
    juce::MidiBuffer controllerLane (int spacing)
    {
        juce::MidiBuffer midi;
        // Spacing 0 stops the loop before its first event; spacing 32 puts events at 0, 32 and on
        // to 224, eight per block, with values 0 to 7.
        for (int position = 0; spacing > 0 && position < blockSize; position += spacing)
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, position / spacing), position);
        return midi;
    }

    /** Renders one block per iteration with the given voices sounding; the
        notes are restarted outside the timing before they could end. */
    template <typename RenderBlock>
    void renderWithVoices (benchmark::State& state, std::initializer_list<juce::Synthesiser*> synths,
                           RenderBlock&& renderBlock, int controllerSpacing = 0)
    {
        // Argument 0 is the voice count in every benchmark registered below.
        const auto notes = notesFor ((int) state.range (0));
        juce::AudioBuffer<float> buffer (2, blockSize);
        auto midi = controllerLane (controllerSpacing);
        int block = 0;

        for (auto _ : state)
        {
            // Post-increment makes the first iteration restart too, so notes sound before the
            // first timed block; after that every 256th block restarts them.
            if (block++ % blocksPerRetrigger == 0)
            {
                // Starting notes costs allNotesOff and the voice searches; pausing keeps that out
                // of the per-block time.
                state.PauseTiming();
                startNotes (synths, notes);
                state.ResumeTiming();
            }

            renderBlock (buffer, midi);
            // Keeps the rendered samples observable, so the render cannot be optimised away.
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }
    }

    void processBlockWith (benchmark::State& state, int controllerSpacing)
    {
        NewProjectAudioProcessor processor;
        processor.prepareToPlay (sampleRate, blockSize);

        // Only the loud layer gets notes, as in BareLayer's default; the soft pair has no active
        // voice and goes through followWhileSilent in processBlock, so that cost lands in the
        // ratio.
        renderWithVoices (state, { &processor.synthC3v1, &processor.synthC4v1 },
                          [&] (auto& buffer, auto& midi) { processor.processBlock (buffer, midi); },
                          controllerSpacing);
    }

    void processBlockWithVoices (benchmark::State& state)          { processBlockWith (state, 0); }

    /** Argument 1: a controller every this many samples. */
    void processBlockWithControllerLane (benchmark::State& state)  { processBlockWith (state, (int) state.range (1)); }

    /** A note-on in every block, with the window closed (arg 1 = 0) or open (1):
        an open window must cost the audio thread nothing it can measure. */
    void processBlockNoteOnEveryBlock (benchmark::State& state)
    {
        NewProjectAudioProcessor processor;
        processor.prepareToPlay (sampleRate, blockSize);

        // Declared after the processor, so it is destroyed first, while the processor it refers to
        // still exists.
        std::unique_ptr<juce::AudioProcessorEditor> editor;
        if (state.range (1) != 0)
            editor.reset (processor.createEditorIfNeeded());

        const auto notes = notesFor ((int) state.range (0));
        // Only grows and wraps through the modulo: with 16 notes, block 17 strikes notes[0] again.
        size_t next = 0;

        renderWithVoices (state, { &processor.synthC3v1, &processor.synthC4v1 }, [&] (auto& buffer, auto& midi)
        {
            // Strikes a sounding note again: the same voice takes it, so the count stays put.
            midi.clear();
            midi.addEvent (juce::MidiMessage::noteOn (1, notes[next++ % notes.size()], (juce::uint8) 127), 0);
            processor.processBlock (buffer, midi);
        });

        if (editor != nullptr)
            processor.editorBeingDeleted (editor.get());
    }

    void bareSynthesisersWith (benchmark::State& state, int controllerSpacing)
    {
        // Loud recordings, matching the layer the processor benchmarks fill.
        BareLayer layer;

        renderWithVoices (state, { &layer.low, &layer.high }, [&] (auto& buffer, auto& midi)
        {
            // The voices add into the buffer, so it starts from zeros, as processBlock clears its
            // outputs first.
            buffer.clear();
            layer.low.renderNextBlock (buffer, midi, 0, blockSize);
            // Both render straight into the output, where the processor renders its first sounding
            // synthesiser directly and adds later ones through a scratch buffer.
            layer.high.renderNextBlock (buffer, midi, 0, blockSize);
        }, controllerSpacing);
    }

    void bareSynthesisersWithVoices (benchmark::State& state)          { bareSynthesisersWith (state, 0); }
    void bareSynthesisersWithControllerLane (benchmark::State& state)  { bareSynthesisersWith (state, (int) state.range (1)); }

    /** Both layers sounding, as loud and soft notes ring together. */
    void processBlockWithVoicesInBothLayers (benchmark::State& state)
    {
        NewProjectAudioProcessor processor;
        processor.prepareToPlay (sampleRate, blockSize);

        // All four synthesisers get the notes directly, so both velocity layers sound at once.
        renderWithVoices (state, { &processor.synthC3, &processor.synthC4, &processor.synthC3v1, &processor.synthC4v1 },
                          [&] (auto& buffer, auto& midi) { processor.processBlock (buffer, midi); });
    }

    void bareSynthesisersWithVoicesInBothLayers (benchmark::State& state)
    {
        BareLayer soft (false), loud (true);

        renderWithVoices (state, { &soft.low, &soft.high, &loud.low, &loud.high }, [&] (auto& buffer, auto& midi)
        {
            buffer.clear();
            for (auto* synth : { &soft.low, &soft.high, &loud.low, &loud.high })
                synth->renderNextBlock (buffer, midi, 0, blockSize);
        });
    }

    void prepareToPlay (benchmark::State& state)
    {
        NewProjectAudioProcessor processor;
        // Each call clears and rebuilds every synthesiser's voices and sounds and reads the
        // recordings again; the formats are registered on the first call only.
        for (auto _ : state)
            processor.prepareToPlay (sampleRate, blockSize);
    }

    void barePrepare (benchmark::State& state)
    {
        for (auto _ : state)
        {
            // Each iteration builds both layers, each with its own format manager, readers and 16
            // voices per synthesiser, and destroys them inside the timing.
            BareLayer loud, soft;
            benchmark::DoNotOptimize (&loud);
        }
    }

    void constructAndDestroyUnprepared (benchmark::State& state)
    {
        for (auto _ : state)
        {
            // Nothing is prepared, so this times construction and destruction alone.
            auto processor = std::make_unique<NewProjectAudioProcessor>();
            benchmark::DoNotOptimize (processor.get());
        }
    }

    /** Keeps the results so that main can print the ratios against the floor. */
    struct RatioReporter  : public benchmark::ConsoleReporter
    {
        // Keyed by full benchmark name, such as processBlockWithVoices/16; a name reported again,
        // as each repetition is, overwrites the earlier time.
        std::map<std::string, double> nanoseconds;

        void ReportRuns (const std::vector<Run>& runs) override
        {
            ConsoleReporter::ReportRuns (runs);
            for (const auto& run : runs)
                nanoseconds[run.benchmark_name()] = run.GetAdjustedCPUTime();
        }
    };
}

BENCHMARK (processBlockWithVoices)->Arg (1)->Arg (16)->Arg (32);
BENCHMARK (bareSynthesisersWithVoices)->Arg (1)->Arg (16)->Arg (32);
BENCHMARK (processBlockWithControllerLane)->ArgNames ({ "voices", "controllerEvery" })->Args ({ 16, 32 });
BENCHMARK (bareSynthesisersWithControllerLane)->ArgNames ({ "voices", "controllerEvery" })->Args ({ 16, 32 });
BENCHMARK (processBlockWithVoicesInBothLayers)->Arg (16);
BENCHMARK (bareSynthesisersWithVoicesInBothLayers)->Arg (16);
BENCHMARK (processBlockNoteOnEveryBlock)->ArgNames ({ "voices", "window" })->Args ({ 16, 0 })->Args ({ 16, 1 });
BENCHMARK (prepareToPlay)->Unit (benchmark::kMillisecond);
BENCHMARK (barePrepare)->Unit (benchmark::kMillisecond);
BENCHMARK (constructAndDestroyUnprepared)->Unit (benchmark::kMicrosecond);

int main (int argc, char** argv)
{
    // Initialises JUCE before any processor or editor exists and shuts it down when main returns.
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);

    RatioReporter reporter;
    // Runs every benchmark, or those a command-line filter selects; the reporter prints as usual
    // and keeps each time.
    benchmark::RunSpecifiedBenchmarks (&reporter);

    // With --benchmark_repetitions, the medians.
    const auto timeOf = [&] (const std::string& name)
    {
        // Aggregates carry a suffix, so a run with repetitions is found by its median and a single
        // run by its plain name.
        const auto median = reporter.nanoseconds.find (name + "_median");
        return median != reporter.nanoseconds.end() ? median : reporter.nanoseconds.find (name);
    };

    const auto printRatio = [&] (const std::string& ours, const std::string& bare, const char* what)
    {
        const auto o = timeOf (ours), b = timeOf (bare);
        // A pair missing from the results, as under a command-line filter, prints nothing.
        if (o != reporter.nanoseconds.end() && b != reporter.nanoseconds.end())
            std::printf ("  %-34s %8.0f ns vs %8.0f ns  ratio %.3f\n", what, o->second, b->second, o->second / b->second);
    };

    std::printf ("\nprocessBlock against bare synthesisers, CPU time (target: within 1.05x at 16 and 32 voices)\n");
    // A single Arg makes the name the function name, a slash and the value.
    for (const std::string voices : { "1", "16", "32" })
        printRatio ("processBlockWithVoices/" + voices, "bareSynthesisersWithVoices/" + voices,
                    (voices + " voices, other layer idle:").c_str());

    // With ArgNames, each argument appears in the name as name:value.
    printRatio ("processBlockWithControllerLane/voices:16/controllerEvery:32",
                "bareSynthesisersWithControllerLane/voices:16/controllerEvery:32",
                "16 voices, a controller every 32:");
    printRatio ("processBlockWithVoicesInBothLayers/16", "bareSynthesisersWithVoicesInBothLayers/16",
                "16 voices in each layer:");

    const auto closed = timeOf ("processBlockNoteOnEveryBlock/voices:16/window:0");
    const auto open = timeOf ("processBlockNoteOnEveryBlock/voices:16/window:1");
    if (closed != reporter.nanoseconds.end() && open != reporter.nanoseconds.end())
        std::printf ("\nprocessBlock with a note-on every block, window open against closed (target: within 1.05x)\n"
                     "  16 voices: %8.0f ns vs %8.0f ns  ratio %.3f\n", open->second, closed->second, open->second / closed->second);

    benchmark::Shutdown();
    return 0;
}
