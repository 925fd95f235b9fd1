#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <atomic>
#include <bitset>
#include <optional>

#include "AllocationFreeSynthesiser.h"

//==============================================================================
/** The gayageum sampler: two velocity layers, each split into two key zones
    at note 67, every zone one juce::Synthesiser playing one embedded recording.
*/
class NewProjectAudioProcessor  : public juce::AudioProcessor
{
public:
    NewProjectAudioProcessor();
    ~NewProjectAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void reset() override;

    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlock;
    using AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override;

    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    /** An on-screen key: velocity above 0 plays the note, anything else releases it. */
    void handleUIEvent (int noteNumber, float velocity);

    /** A message from the editor: note messages are queued, program changes take effect at once. */
    void handleUIEvent (const juce::MidiMessage& message);

    //==============================================================================
    /** Normalised velocity of the last MIDI message read by processBlock (0 for non-note messages). */
    std::atomic<float> lastVelocity { 0.0f };

    /** On-screen note events waiting for the next block; guarded by uiMidiLock. */
    juce::MidiBuffer uiMidiBuffer;

    AllocationFreeSynthesiser synthC3, synthC4, synthC3v1, synthC4v1;
    juce::AudioFormatManager formatManager;

    int rootNoteC3 = 60;
    int rootNoteC4 = 72;
    int rootNoteC3v1 = 60;
    int rootNoteC4v1 = 72;

    /** Last program number received from host MIDI (channel 2) or the editor. */
    std::atomic<int> programNumber { 0 };

    static constexpr int numVoicesPerSynth = 16;
    static constexpr int lowestHighZoneNote = 67;

    /** Bytes of on-screen events the audio thread can take in per block without
        allocating; what does not fit waits for the next block. */
    static constexpr int uiMidiReserveBytes = 4096;

    /** Goes up each time something asks the editor to repaint; readable on any thread. */
    juce::uint32 getRepaintRequestCount() const noexcept  { return repaintRequestCount.load (std::memory_order_acquire); }

protected:
    /** The bytes of a recording. Index: 0 soft-low, 1 loud-low, 2 soft-high, 3 loud-high. */
    struct Recording
    {
        const void* data = nullptr;
        size_t size = 0;
    };

    /** Where the bank takes its recordings from; tests override it to feed a broken one. */
    virtual Recording getRecording (int index) const;

    /** Marks the open editor, if any, for a repaint. It posts nothing: the
        editor polls the mark on the message thread (getRepaintRequestCount). */
    virtual void postEditorRepaint();

private:
    void queueUiMessage (const juce::MidiMessage& message);
    void takeInUiEvents (juce::MidiBuffer& midi, int numSamples);
    /** Keeps lastVelocity and programNumber and asks for repaints; returns the
        bank slots in which the block's note-ons start notes. */
    std::bitset<4> readMessages (const juce::MidiBuffer& midi);
    void addRenderedOutput (juce::Synthesiser& synth, juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi);
    void takeOverOversizedBlock (juce::AudioBuffer<float>& buffer);
    /** True when the play head says the transport started again or jumped since the last block. */
    bool transportStartedOrJumped (int numSamples);

    // Rendering order: soft low, soft high, loud low, loud high.
    const std::array<AllocationFreeSynthesiser*, 4> bank { &synthC3, &synthC4, &synthC3v1, &synthC4v1 };
    static bool isHighZoneSlot (size_t slot) noexcept   { return slot % 2 == 1; }

    juce::SpinLock uiMidiLock;
    size_t uiMidiCapacity = 0;               // bytes reserved in uiMidiBuffer; message thread only
    juce::MidiBuffer uiMidiTakenIn;          // audio thread only, uiMidiReserveBytes reserved
    juce::AudioBuffer<float> scratchBuffer;  // sized in prepareToPlay, reused by every block
    juce::AudioBuffer<float> oversizedBlock; // only for a VST3 host that sends more than it announced

    // Set by reset() on whatever thread the host stops on; the next block lets
    // go of every pedal and note, so the audio thread alone touches the voices.
    std::atomic<bool> letGoPending { false };

    // The transport as the last block's play head told it; audio thread only.
    bool transportKnown = false, transportWasPlaying = false;
    std::optional<juce::int64> nextTransportSample, lastBlockTransportSample;

    // A counter rather than a message: posting from the audio thread would
    // allocate and take the message queue's lock.
    std::atomic<juce::uint32> repaintRequestCount { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NewProjectAudioProcessor)
};
