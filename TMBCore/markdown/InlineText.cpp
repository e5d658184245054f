// Writing an inline node's text: in place when it is short enough, else into a block of its exact size.

#include "TMBCore/markdown/TMBDocumentModel.h"

#include <limits>

namespace TMB::Loftra {

void TMBInlineText::assign(std::u16string_view text)
{
    // Made aside first, so that `text` may be a view into this text.
    char16_t made[4] = {};
    if (text.size() <= smallCapacity) {
        if (!text.empty()) {
            made[0] = static_cast<char16_t>(text.size() << 1 | smallFlag);
            std::copy(text.begin(), text.end(), made + 1);
        }
    } else {
        if (text.size() > std::numeric_limits<std::uint32_t>::max())
            throw std::length_error("an inline text longer than 32 bits can count");
        char16_t* const block = new char16_t[lengthUnits + text.size()];
        const auto length = static_cast<std::uint32_t>(text.size());
        std::memcpy(block, &length, sizeof length);
        std::copy(text.begin(), text.end(), block + lengthUnits);
        std::memcpy(made, &block, sizeof block);
    }
    release();
    std::memcpy(word_, made, sizeof word_);
}

} // namespace TMB::Loftra
