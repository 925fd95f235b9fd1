#include "PluginProcessor.h"
#include "PluginEditor.h"
#include "BinaryData.h"

namespace
{
    constexpr float velocityScale = 1.0f / 127.0f;
    constexpr float loudLayerThreshold = 0.8f;
    constexpr int uiEventBytes = 16;         // position, size and a three-byte message, rounded up
    constexpr int midiEventHeaderBytes = (int) (sizeof (juce::int32) + sizeof (juce::uint16));

    bool isNoteMessage (juce::uint8 status)  { return status >= 0x80 && status <= 0x9f; }

    /** Removes the first numBytes of a buffer's events without touching its storage:
        juce::Array's own removal may shrink it, which allocates. Copies in pieces no
        longer than the gap, so source and destination never overlap. */
    void dropLeadingBytes (juce::MidiBuffer& buffer, int numBytes)
    {
        auto& bytes = buffer.data;
        const int total = bytes.size();
        bytes.clearQuick();

        for (int from = numBytes; from < total; from += numBytes)
            bytes.addArray (bytes.begin() + from, juce::jmin (numBytes, total - from));
    }

    float normalisedVelocity (const juce::uint8* data, int numBytes)
    {
        return numBytes >= 3 && isNoteMessage (data[0]) ? (float) data[2] * velocityScale : 0.0f;
    }
}

//==============================================================================
NewProjectAudioProcessor::NewProjectAudioProcessor()
    : AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    // Here rather than in prepareToPlay: a host may process before preparing.
    uiMidiTakenIn.ensureSize (uiMidiReserveBytes);

    // Each note-on starts in the layer of its own velocity.
    for (auto* synth : { &synthC3, &synthC4 })
        synth->setVelocityRange (0.0f, loudLayerThreshold);

    for (auto* synth : { &synthC3v1, &synthC4v1 })
        synth->setVelocityRange (loudLayerThreshold, std::numeric_limits<float>::max());
}

NewProjectAudioProcessor::~NewProjectAudioProcessor() = default;

//==============================================================================
const juce::String NewProjectAudioProcessor::getName() const   { return JucePlugin_Name; }

bool NewProjectAudioProcessor::acceptsMidi() const             { return true; }
bool NewProjectAudioProcessor::producesMidi() const            { return false; }
bool NewProjectAudioProcessor::isMidiEffect() const            { return false; }
double NewProjectAudioProcessor::getTailLengthSeconds() const  { return 0.0; }

int NewProjectAudioProcessor::getNumPrograms()                              { return 1; }
int NewProjectAudioProcessor::getCurrentProgram()                           { return 0; }
void NewProjectAudioProcessor::setCurrentProgram (int)                      {}
const juce::String NewProjectAudioProcessor::getProgramName (int)           { return {}; }
void NewProjectAudioProcessor::changeProgramName (int, const juce::String&) {}

void NewProjectAudioProcessor::getStateInformation (juce::MemoryBlock&)     {}
void NewProjectAudioProcessor::setStateInformation (const void*, int)       {}

bool NewProjectAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto mainOutput = layouts.getMainOutputChannelSet();
    return mainOutput == juce::AudioChannelSet::mono()
        || mainOutput == juce::AudioChannelSet::stereo();
}

bool NewProjectAudioProcessor::hasEditor() const               { return true; }

juce::AudioProcessorEditor* NewProjectAudioProcessor::createEditor()
{
    return new NewProjectAudioProcessorEditor (*this);
}

//==============================================================================
NewProjectAudioProcessor::Recording NewProjectAudioProcessor::getRecording (int index) const
{
    switch (index)
    {
        case 0:  return { BinaryData::temp_binary_data_0, (size_t) BinaryData::temp_binary_data_0Size };
        case 1:  return { BinaryData::temp_binary_data_1, (size_t) BinaryData::temp_binary_data_1Size };
        case 2:  return { BinaryData::temp_binary_data_2, (size_t) BinaryData::temp_binary_data_2Size };
        case 3:  return { BinaryData::temp_binary_data_3, (size_t) BinaryData::temp_binary_data_3Size };
        default: return {};
    }
}

void NewProjectAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    for (auto* synth : bank)
    {
        synth->setCurrentPlaybackSampleRate (sampleRate);

        // The one JUCE default we do not keep: it plays an event that comes less
        // than 32 samples after the last split at that split, and where the
        // splits fall depends on the host's buffer size, so a song would bounce
        // differently at another one. Here every event acts on its own sample.
        // (At a size of 1, strictness changes nothing.)
        synth->setMinimumRenderingSubdivisionSize (1, false);
        synth->clearVoices();
        synth->clearSounds();

        for (int i = 0; i < numVoicesPerSynth; ++i)
            synth->addVoice (new juce::SamplerVoice());

        // The synthesiser keeps its pedals through new voices: a pedal held
        // when the host stopped would hold every note of the next pass.
        synth->letGoOfEverything();
    }

    letGoPending.store (false);
    transportKnown = false;
    nextTransportSample.reset();
    lastBlockTransportSample.reset();

    // Registering again would add a second copy of every format.
    if (formatManager.getNumKnownFormats() == 0)
        formatManager.registerBasicFormats();

    struct BankRow
    {
        juce::Synthesiser& synth;
        const char* soundName;
        int recordingIndex;
        int rootNote;
        bool highZone;
    };

    const BankRow rows[] = { { synthC3,   "gayageumC3",   0, rootNoteC3,   false },
                             { synthC4,   "gayageumC4",   2, rootNoteC4,   true  },
                             { synthC3v1, "GayageumC3v1", 1, rootNoteC3v1, false },
                             { synthC4v1, "GayageumC4v1", 3, rootNoteC4v1, true  } };

    std::unique_ptr<juce::AudioFormatReader> readers[std::size (rows)];

    for (size_t row = 0; row < std::size (rows); ++row)
    {
        const auto& entry = rows[row];
        const auto recording = getRecording (entry.recordingIndex);

        if (recording.data == nullptr)
            continue;

        readers[row].reset (formatManager.createReaderFor (
            std::make_unique<juce::MemoryInputStream> (recording.data, recording.size, false)));

        if (readers[row] == nullptr)
            continue;

        juce::BigInteger notes;

        for (int note = entry.highZone ? lowestHighZoneNote : 0;
             note < (entry.highZone ? 128 : lowestHighZoneNote); ++note)
            notes.setBit (note);

        entry.synth.addSound (new juce::SamplerSound (entry.soundName, *readers[row], notes,
                                                      entry.rootNote, 0.0, 0.1, 10.0));
    }

    scratchBuffer.setSize (juce::jmax (1, getTotalNumOutputChannels()),
                           juce::jmax (1, maximumExpectedSamplesPerBlock), false, true, false);
}

void NewProjectAudioProcessor::releaseResources()
{
}

void NewProjectAudioProcessor::reset()
{
    // A VST3 host stops processing: nothing of this pass may hold on into the next.
    letGoPending.store (true);
}

bool NewProjectAudioProcessor::transportStartedOrJumped (int numSamples)
{
    auto* head = getPlayHead();
    const auto position = head != nullptr ? head->getPosition()
                                          : juce::Optional<juce::AudioPlayHead::PositionInfo>();

    if (! position.hasValue())
    {
        // JUCE's LV2 wrapper has a position only in blocks where the host sent
        // one, which hosts do when it changes: in between, the transport runs on.
        if (transportWasPlaying && nextTransportSample.has_value())
            *nextTransportSample += numSamples;

        lastBlockTransportSample.reset();
        return false;
    }

    const bool playing = position->getIsPlaying();
    const auto time = position->getTimeInSamples();

    // Some hosts play on with a position that never moves: the same position
    // two blocks running is no jump.
    const bool jumped = time.hasValue() && nextTransportSample.has_value() && *time != *nextTransportSample
                         && ! (lastBlockTransportSample.has_value() && *time == *lastBlockTransportSample);

    const bool startedOrJumped = transportKnown && playing && (! transportWasPlaying || jumped);

    transportKnown = true;
    transportWasPlaying = playing;
    lastBlockTransportSample = time.hasValue() ? std::optional<juce::int64> (*time) : std::nullopt;

    if (playing && time.hasValue())
        nextTransportSample = *time + numSamples;
    else
        nextTransportSample.reset();

    return startedOrJumped;
}

//==============================================================================
void NewProjectAudioProcessor::takeOverOversizedBlock (juce::AudioBuffer<float>& buffer)
{
    // JUCE's VST3 wrapper lends us its own channels, sized for the largest block
    // the host announced, and copies them out through this buffer afterwards. A
    // longer block would be written past their end, so it goes to our storage.
    if (wrapperType != wrapperType_VST3 || buffer.getNumSamples() <= getBlockSize())
        return;

    oversizedBlock.setSize (buffer.getNumChannels(), buffer.getNumSamples(), false, false, true);
    buffer.setDataToReferTo (oversizedBlock.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples());
}

void NewProjectAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    takeOverOversizedBlock (buffer);
    AudioProcessor::processBlockBypassed (buffer, midiMessages);
}

void NewProjectAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ScopedNoDenormals noDenormals;
    takeOverOversizedBlock (buffer);

    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();

    // A host may hand over fewer channels than the bus has: never clear past the buffer.
    for (int channel = getTotalNumInputChannels();
         channel < juce::jmin (getTotalNumOutputChannels(), numChannels); ++channel)
        buffer.clear (channel, 0, numSamples);

    // A stop, a new start or a jump: the pedals and notes of the last pass end
    // at the first sample of this one, fading as a note-off fades them.
    const bool transportRestarted = transportStartedOrJumped (numSamples);

    if (letGoPending.exchange (false) || transportRestarted)
        for (auto* synth : bank)
            synth->letGoOfEverything();

    takeInUiEvents (midiMessages, numSamples);
    const auto startsNotes = readMessages (midiMessages);

    // Every output channel was cleared above, so the first synthesiser that
    // sounds can render straight into it: adding its output to zeros through the
    // scratch buffer would give the same samples, bit for bit.
    bool outputIsClear = numChannels > 0 && getTotalNumInputChannels() == 0
                           && numChannels <= getTotalNumOutputChannels();

    for (size_t slot = 0; slot < bank.size(); ++slot)
    {
        auto* synth = bank[slot];

        if (! synth->hasActiveVoice() && ! startsNotes[slot])
        {
            // Silent, and nothing in this block starts a note in it: it only
            // keeps up with the pedals and the pitch wheel.
            synth->followWhileSilent (midiMessages);
        }
        else if (outputIsClear)
        {
            synth->renderNextBlock (buffer, midiMessages, 0, numSamples);
            outputIsClear = false;
        }
        else
        {
            addRenderedOutput (*synth, buffer, midiMessages);
        }
    }
}

void NewProjectAudioProcessor::addRenderedOutput (juce::Synthesiser& synth, juce::AudioBuffer<float>& buffer,
                                                  const juce::MidiBuffer& midi)
{
    const int numSamples = buffer.getNumSamples();

    // Grows only when a host sends a larger block than it announced.
    scratchBuffer.setSize (juce::jmax (1, buffer.getNumChannels()), numSamples, false, false, true);
    scratchBuffer.clear();
    synth.renderNextBlock (scratchBuffer, midi, 0, numSamples);

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        buffer.addFrom (channel, 0, scratchBuffer, channel, 0, numSamples);
}

void NewProjectAudioProcessor::takeInUiEvents (juce::MidiBuffer& midi, int numSamples)
{
    // A host's empty block (a parameter flush) has no sample to put them at:
    // they wait for the next one, or a released on-screen key would stick.
    if (numSamples <= 0)
        return;

    {
        // A copy into reserved storage, so the message thread waits only for a memcpy.
        const juce::SpinLock::ScopedLockType lock (uiMidiLock);

        if (uiMidiBuffer.isEmpty())
            return;

        // Only what fits: the rest stays queued, in order, for the next block.
        for (const auto event : uiMidiBuffer)
        {
            if (uiMidiTakenIn.data.size() + midiEventHeaderBytes + event.numBytes > uiMidiReserveBytes)
                break;

            uiMidiTakenIn.addEvent (event.data, event.numBytes, 0);
        }

        const int takenBytes = uiMidiTakenIn.data.size();

        if (takenBytes == uiMidiBuffer.data.size())
            uiMidiBuffer.clear();
        else if (takenBytes > 0)
            dropLeadingBytes (uiMidiBuffer, takenBytes);
    }

    midi.addEvents (uiMidiTakenIn, 0, numSamples, 0);
    uiMidiTakenIn.clear();
}

std::bitset<4> NewProjectAudioProcessor::readMessages (const juce::MidiBuffer& midi)
{
    std::bitset<4> startsNotes;

    for (const auto metadata : midi)
    {
        const auto* data = metadata.data;
        const int numBytes = metadata.numBytes;

        if (numBytes <= 0)
            continue;

        const auto velocity = normalisedVelocity (data, numBytes);
        lastVelocity.store (velocity, std::memory_order_relaxed);

        const auto status = data[0];

        if (numBytes >= 3 && (status & 0xf0) == 0x90 && data[2] != 0)
        {
            postEditorRepaint();

            for (size_t slot = 0; slot < bank.size(); ++slot)
                if (isHighZoneSlot (slot) == (data[1] >= lowestHighZoneNote) && bank[slot]->startsNotesAt (velocity))
                    startsNotes.set (slot);
        }
        else if (numBytes >= 2 && status == 0xc1)
        {
            programNumber.store (data[1] & 0x7f, std::memory_order_relaxed);
        }
    }

    return startsNotes;
}

void NewProjectAudioProcessor::postEditorRepaint()
{
    // Release: an editor that sees the new count also sees what was written before it.
    repaintRequestCount.fetch_add (1, std::memory_order_release);
}

//==============================================================================
void NewProjectAudioProcessor::queueUiMessage (const juce::MidiMessage& message)
{
    for (;;)
    {
        {
            const juce::SpinLock::ScopedLockType lock (uiMidiLock);

            if ((size_t) uiMidiBuffer.data.size() + uiEventBytes <= uiMidiCapacity)
            {
                uiMidiBuffer.addEvent (message, 0);
                return;
            }
        }

        // Grow outside the lock, so the audio thread never waits behind an allocation.
        const auto newCapacity = juce::jmax ((size_t) uiMidiReserveBytes, uiMidiCapacity * 2);
        juce::MidiBuffer larger;
        larger.ensureSize (newCapacity);

        {
            const juce::SpinLock::ScopedLockType lock (uiMidiLock);
            larger.addEvents (uiMidiBuffer, 0, -1, 0);
            uiMidiBuffer.swapWith (larger);
            uiMidiCapacity = newCapacity;
        }
    }
}

void NewProjectAudioProcessor::handleUIEvent (int noteNumber, float velocity)
{
    const int note = noteNumber & 127;

    if (velocity > 0.0f)
    {
        const auto velocityByte = (juce::uint8) juce::jlimit (0.0f, 127.0f, std::nearbyint (velocity * 127.0f));
        queueUiMessage (juce::MidiMessage::noteOn (1, note, velocityByte));
    }
    else
    {
        queueUiMessage (juce::MidiMessage::noteOff (1, note, (juce::uint8) 0));
    }
}

void NewProjectAudioProcessor::handleUIEvent (const juce::MidiMessage& message)
{
    const auto* data = message.getRawData();
    const int numBytes = message.getRawDataSize();

    // A cut-short note message would be played with whatever follows it in memory.
    if (numBytes >= 3 && isNoteMessage (data[0]))
        queueUiMessage (message);

    if (message.isProgramChange())
        programNumber.store (message.getProgramChangeNumber() & 0x7f, std::memory_order_relaxed);

    postEditorRepaint();
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new NewProjectAudioProcessor();
}
