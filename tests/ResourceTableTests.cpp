#include <gtest/gtest.h>
#include "EngineTestHelpers.h"
#include "BinaryData.h"

// The processor and the editor take the embedded files by index; the build
// lists them by name. A reordered list would load the wrong recording into a
// layer or zone without any other test noticing a broken sound.
TEST (ResourceTable, EachIndexHoldsTheFileItsUserExpects)
{
    enginetest::InstrumentedProcessor processor;

    struct Case { int index; const char* data; int size; const char* name; };

    const Case recordings[] = { { 0, BinaryData::gayageumC3_wav,   BinaryData::gayageumC3_wavSize,   "soft, low zone" },
                                { 1, BinaryData::GayageumC3v1_wav, BinaryData::GayageumC3v1_wavSize, "loud, low zone" },
                                { 2, BinaryData::gayageumC4_wav,   BinaryData::gayageumC4_wavSize,   "soft, high zone" },
                                { 3, BinaryData::GayageumC4v1_wav, BinaryData::GayageumC4v1_wavSize, "loud, high zone" } };

    for (const auto& c : recordings)
    {
        SCOPED_TRACE (c.name);
        const auto recording = processor.getRecording (c.index);
        EXPECT_EQ (recording.data, static_cast<const void*> (c.data));
        EXPECT_EQ (recording.size, (size_t) c.size);
    }

    // The editor draws index 4.
    EXPECT_EQ (BinaryData::temp_binary_data_4, BinaryData::background_png);
    EXPECT_EQ (BinaryData::temp_binary_data_4Size, BinaryData::background_pngSize);
}
