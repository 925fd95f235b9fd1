/*
 * Renders a score offline by feeding its MIDI, block by block, through a plug-in instance and
 * writing two channels to a temporary WAV file, which replaces the target only after a complete,
 * flushed write. checkFileSize can be called beforehand to reject a float render that the float
 * writer could not hold. render loops until the output has stayed quiet long enough after the last
 * event, or until it reaches the tail limit. ProgressLine reports the rendered time on a terminal
 * while the loop runs, and render fills the Summary only when it succeeds.
 */
#include "OfflineRenderer.h"
#include "FloatWavWriter.h"

#include <unistd.h>

namespace
{
    /** "\r12.3 / 20.0 s" on a terminal, nothing when stdout is a file or a pipe. */
    class ProgressLine
    {
    public:
        // enabled is fixed at construction, so redirecting stdout later changes nothing. When it
        // is false, update never prints and the destructor only flushes.
        explicit ProgressLine (double totalSeconds)
            : enabled (isatty (STDOUT_FILENO) != 0), total (totalSeconds) {}

        ~ProgressLine()
        {
            // Overwrites the progress text with spaces and returns the cursor, so later output
            // starts on a clean line. This is skipped when update never printed.
            if (shown)
                std::printf ("\r%40s\r", "");

            std::fflush (stdout);
        }

        void update (double seconds)
        {
            const auto now = juce::Time::getMillisecondCounter();

            // Redraws at most once per 100 ms of the millisecond counter. The unsigned subtraction
            // keeps the difference correct across a counter wraparound.
            if (! enabled || now - lastUpdate < 100)
                return;

            lastUpdate = now;
            shown = true;

            // Past the score's end the renderer is playing the release tail, and the line marks it
            // as such.
            if (seconds <= total)
                std::printf ("\rrendering %6.1f / %.1f s", seconds, total);
            else
                std::printf ("\rrendering %6.1f / %.1f s + tail", seconds, total);

            std::fflush (stdout);
        }

    private:
        const bool enabled;
        const double total;
        juce::uint32 lastUpdate = 0;
        bool shown = false;
    };
}

// Integer sample formats always pass this check.
juce::Result OfflineRenderer::checkFileSize (const Score& score, const RenderSettings& settings)
{
    if (settings.sampleFormat != RenderSettings::SampleFormat::float32)
        return juce::Result::ok();

    // The render can run one block past the tail limit before it is cut.
    const auto longest = (juce::int64) std::ceil ((score.endSeconds + settings.maxTailSeconds) * settings.sampleRate) + settings.blockSize;
    const auto maxFrames = FloatWavWriter::getMaxFrames (numFileChannels);

    if (longest <= maxFrames)
        return juce::Result::ok();

    return juce::Result::fail ("cannot write " + settings.outputWav.getFullPathName() + ": up to "
                               + juce::String (longest / settings.sampleRate) + " s at " + juce::String (settings.sampleRate)
                               + " Hz would not fit in a 32-bit float WAV file (at most "
                               + juce::String (maxFrames / settings.sampleRate) + " s); use --bits 24");
}

juce::Result OfflineRenderer::render (juce::AudioPluginInstance& instrument, const Score& score,
                                      const RenderSettings& settings, std::function<bool()> shouldStop,
                                      Summary& summary)
{
    const auto target = settings.outputWav;
    const double rate = settings.sampleRate;
    const int blockSize = settings.blockSize;
    const auto cannotWrite = [&] (const juce::String& why)
    {
        return juce::Result::fail ("cannot write " + target.getFullPathName() + ": " + why);
    };

    // The target is replaced only by overwriteTargetFileWithTemporary. Every early return leaves
    // the target untouched and lets the TemporaryFile destructor delete the partial file.
    juce::TemporaryFile temp (target);
    std::unique_ptr<juce::FileOutputStream> stream (temp.getFile().createOutputStream());

    if (stream == nullptr || stream->failedToOpen())
        return cannotWrite (stream != nullptr ? stream->getStatus().getErrorMessage() : juce::String ("cannot create a file there"));

    std::unique_ptr<juce::AudioFormatWriter> writer;

    // JUCE's writer for the integer formats (it switches to RF64 past 4 GiB); our own for float.
    if (settings.sampleFormat == RenderSettings::SampleFormat::float32)
        writer = std::make_unique<FloatWavWriter> (stream.get(), rate, (unsigned int) numFileChannels);
    else
        writer.reset (juce::WavAudioFormat().createWriterFor (stream.get(), rate, numFileChannels,
                                                              settings.getBitsPerSample(), {}, 0));
    if (writer == nullptr)
        return cannotWrite ("the WAV writer refused " + settings.getFormatName() + " at " + juce::String (settings.sampleRate) + " Hz");

    stream.release();   // the writer owns it now

    // Rounds to the nearest sample. For example, 0.1 s of silenceSeconds at 44100 Hz gives
    // silenceNeeded = 4410.
    const auto toSample = [rate] (double seconds) { return (juce::int64) std::llround (seconds * rate); };
    const auto eventsEnd = toSample (score.endSeconds);
    const auto tailLimit = toSample (settings.maxTailSeconds);
    const auto silenceNeeded = toSample (silenceSeconds);

    instrument.setNonRealtime (true);
    instrument.prepareToPlay (rate, blockSize);

    // processBlock uses one buffer for both inputs and outputs, so it needs the larger channel
    // count. Clearing it each block feeds silence to any inputs.
    const int numPluginChannels = juce::jmax (instrument.getTotalNumInputChannels(), instrument.getTotalNumOutputChannels());
    const int numOutputs = instrument.getTotalNumOutputChannels();
    juce::AudioBuffer<float> pluginBuffer (numPluginChannels, blockSize);
    juce::AudioBuffer<float> fileBuffer (numFileChannels, blockSize);
    juce::MidiBuffer midi;

    // The total is the score's end without the tail, so progress past it is shown with "+ tail".
    ProgressLine progress (score.endSeconds);
    const auto& events = score.events;
    int nextEvent = 0;
    juce::int64 position = 0, silentRun = 0;
    float peak = 0.0f;
    bool finished = false, endedInSilence = false;

    while (! finished)
    {
        // Polled once per block. On a stop the temporary file is discarded and summary is left
        // unchanged.
        if (shouldStop())
        {
            instrument.releaseResources();
            return juce::Result::fail ("interrupted; " + target.getFullPathName() + " was not written");
        }

        midi.clear();

        // nextEvent carries over between blocks. Because the sequence is in time order, the first
        // event at or beyond this block ends the scan. For example, with blockSize 512 and
        // position 1024, an event at sample 1500 lands at offset 476, while one at 1600 (offset
        // 576) waits for the next block. A negative offset is clamped to 0 rather than dropped.
        for (; nextEvent < events.getNumEvents(); ++nextEvent)
        {
            const auto& message = events.getEventPointer (nextEvent)->message;
            const auto offset = toSample (message.getTimeStamp()) - position;

            if (offset >= blockSize)
                break;

            midi.addEvent (message, (int) juce::jmax ((juce::int64) 0, offset));
        }

        pluginBuffer.clear();
        instrument.processBlock (pluginBuffer, midi);

        // A mono instrument is heard on both sides.
        for (int channel = 0; channel < numFileChannels; ++channel)
            fileBuffer.copyFrom (channel, 0, pluginBuffer, juce::jmin (channel, numOutputs - 1), 0, blockSize);

        // Stays a full block unless the end is found inside this block.
        int numToWrite = blockSize;

        // For each sample, the loudest file channel decides both the peak and whether the sample
        // counts as silent. silentRun carries across block boundaries.
        for (int i = 0; i < blockSize; ++i)
        {
            float loudest = 0.0f;

            for (int channel = 0; channel < numFileChannels; ++channel)
                loudest = juce::jmax (loudest, std::abs (fileBuffer.getSample (channel, i)));

            peak = juce::jmax (peak, loudest);
            silentRun = loudest < silenceThreshold ? silentRun + 1 : 0;

            const auto written = position + i + 1;

            // Quiet passages before the last event never end the render, but they still count
            // toward silentRun. A quiet stretch that begins before eventsEnd can therefore end the
            // render right at eventsEnd.
            if (written < eventsEnd)
                continue;

            const bool silent = silentRun >= silenceNeeded;

            // The sample that meets a condition is kept, so the file holds exactly `written`
            // frames. For example, with eventsEnd 48000 and tailLimit 240000, the render stops at
            // 288000 frames unless silence comes first.
            if (silent || written >= eventsEnd + tailLimit)
            {
                numToWrite = i + 1;
                finished = true;
                endedInSilence = silent;
                break;
            }
        }

        if (! writer->writeFromAudioSampleBuffer (fileBuffer, 0, numToWrite))
        {
            instrument.releaseResources();
            return cannotWrite ("writing failed (is the disk full?)");
        }

        position += numToWrite;
        progress.update ((double) position / rate);
    }

    // Called on every exit path that follows prepareToPlay, whether stopped, failed or finished.
    instrument.releaseResources();

    if (! writer->flush())
        return cannotWrite ("writing failed (is the disk full?)");

    // Destroying the writer also destroys the stream it owns, which closes the file before it is
    // moved into place.
    writer.reset();

    if (! temp.overwriteTargetFileWithTemporary())
        return cannotWrite ("cannot move the finished file into place");

    // numSamples equals the number of frames written to the file.
    summary.numSamples = position;
    summary.seconds = (double) position / rate;
    summary.peak = peak;
    summary.endedInSilence = endedInSilence;
    return juce::Result::ok();
}
