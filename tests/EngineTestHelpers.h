#pragma once

#include "PluginProcessor.h"
#include <cmath>
#include <vector>

namespace enginetest
{
    /** The processor with its two seams opened: a recording can be broken, and
        repaint requests are counted. */
    struct InstrumentedProcessor  : public NewProjectAudioProcessor
    {
        int brokenRecording = -1;
        std::atomic<int> repaintRequests { 0 };

        Recording getRecording (int index) const override
        {
            static const char notAudio[] = "RIFF this is not a recording at all";
            if (index == brokenRecording)
                return { notAudio, sizeof (notAudio) };
            return NewProjectAudioProcessor::getRecording (index);
        }

        void postEditorRepaint() override
        {
            ++repaintRequests;
            NewProjectAudioProcessor::postEditorRepaint();
        }

        using NewProjectAudioProcessor::getRecording;
    };

    /** Deletes an editor as a host closes the window: the processor hears of it first. */
    struct ClosesLikeAHost
    {
        void operator() (juce::AudioProcessorEditor* editor) const
        {
            editor->processor.editorBeingDeleted (editor);
            delete editor;
        }
    };

    inline bool anyVoiceActive (juce::Synthesiser& synth)
    {
        for (int i = 0; i < synth.getNumVoices(); ++i)
            if (synth.getVoice (i)->isVoiceActive())
                return true;
        return false;
    }

    inline int activeVoices (juce::Synthesiser& synth)
    {
        int count = 0;
        for (int i = 0; i < synth.getNumVoices(); ++i)
            count += synth.getVoice (i)->isVoiceActive() ? 1 : 0;
        return count;
    }

    /** A message at its sample in a rendering that runs over many blocks. */
    struct TimedMessage
    {
        int sample;
        juce::MidiMessage message;
    };

    using Timeline = std::vector<TimedMessage>;

    /** The events of the timeline that fall in [start, start + length), at block positions. */
    inline juce::MidiBuffer blockMidi (const Timeline& timeline, int start, int length)
    {
        juce::MidiBuffer midi;
        for (const auto& event : timeline)
            if (event.sample >= start && event.sample < start + length)
                midi.addEvent (event.message, event.sample - start);
        return midi;
    }

    inline juce::MidiMessage noteOn (int note, int velocityByte, int channel = 1)
    {
        return juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocityByte);
    }

    /** Processes one block of the given length with the given (position, message) pairs. */
    inline juce::AudioBuffer<float> processBlock (NewProjectAudioProcessor& processor, int numSamples,
                                                  std::initializer_list<std::pair<int, juce::MidiMessage>> events = {},
                                                  juce::MidiBuffer* seen = nullptr)
    {
        juce::AudioBuffer<float> buffer (2, numSamples);
        buffer.clear();
        juce::MidiBuffer midi;

        for (const auto& [position, message] : events)
            midi.addEvent (message, position);

        processor.processBlock (buffer, midi);

        if (seen != nullptr)
            *seen = midi;

        return buffer;
    }

    /** Renders numSamples in blocks of blockSize, the events going into the first block. */
    inline juce::AudioBuffer<float> render (NewProjectAudioProcessor& processor, int numSamples, int blockSize,
                                            std::initializer_list<std::pair<int, juce::MidiMessage>> events = {})
    {
        juce::AudioBuffer<float> out (2, numSamples);
        out.clear();

        for (int start = 0; start < numSamples; start += blockSize)
        {
            const int n = juce::jmin (blockSize, numSamples - start);
            auto block = processBlock (processor, n, start == 0 ? events : std::initializer_list<std::pair<int, juce::MidiMessage>> {});

            for (int ch = 0; ch < 2; ++ch)
                out.copyFrom (ch, start, block, ch, 0, n);
        }

        return out;
    }

    /** Fundamental frequency by normalised autocorrelation, searched around a guess
        (within a semitone) and refined by parabolic interpolation. */
    inline double estimateFrequency (const float* samples, int numSamples, double sampleRate, double guessHz)
    {
        const int minLag = (int) std::floor (sampleRate / (guessHz * 1.06));
        const int maxLag = (int) std::ceil (sampleRate / (guessHz / 1.06));
        const int window = numSamples - maxLag - 2;

        if (window <= 0 || minLag < 2)
            return 0.0;

        auto correlation = [&] (int lag)
        {
            double sum = 0.0, energyA = 0.0, energyB = 0.0;
            for (int i = 0; i < window; ++i)
            {
                sum += (double) samples[i] * samples[i + lag];
                energyA += (double) samples[i] * samples[i];
                energyB += (double) samples[i + lag] * samples[i + lag];
            }
            return sum / std::sqrt (energyA * energyB + 1.0e-30);
        };

        int bestLag = minLag;
        double best = -2.0;
        for (int lag = minLag; lag <= maxLag; ++lag)
            if (const auto c = correlation (lag); c > best) { best = c; bestLag = lag; }

        const double left = correlation (bestLag - 1), right = correlation (bestLag + 1);
        const double denominator = left - 2.0 * best + right;
        const double offset = std::abs (denominator) > 1.0e-12 ? 0.5 * (left - right) / denominator : 0.0;
        return sampleRate / (bestLag + offset);
    }

    inline double cents (double frequency, double reference)
    {
        return 1200.0 * std::log2 (frequency / reference);
    }
}
