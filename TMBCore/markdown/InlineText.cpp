// Writing an inline node's text: in place when it is short enough, borrowed from storage a scope keeps
// alive, else into a block of its exact size.

#include "TMBCore/markdown/TMBDocumentModel.h"

#include <functional>
#include <limits>

namespace TMB::Loftra {
namespace {

// The innermost scope of this thread; each thread fills and copies its own nodes.
thread_local const TMBKeptUnits* innermostScope = nullptr;

} // namespace

TMBKeptUnits::TMBKeptUnits(const std::u16string* storage) : storage_(storage), outer_(innermostScope)
{
    innermostScope = this;
}

TMBKeptUnits::~TMBKeptUnits()
{
    innermostScope = outer_;
}

bool TMBKeptUnits::keep(std::u16string_view units)
{
    const TMBKeptUnits* scope = innermostScope;
    if (!scope || !scope->storage_)
        return false;
    const std::u16string_view storage = *scope->storage_;
    // Compared as addresses of any two objects may be, so that units elsewhere are never taken for kept.
    const std::less<const char16_t*> before;
    const bool kept =
        !before(units.data(), storage.data()) && !before(storage.data() + storage.size(), units.data() + units.size());
    scope->lent_ = scope->lent_ || kept;
    return kept;
}

bool TMBInlineText::borrow(std::u16string_view units)
{
    const auto address = reinterpret_cast<std::uintptr_t>(units.data());
    if (units.size() <= smallCapacity || units.size() > std::numeric_limits<char16_t>::max() ||
        address >> pointerBits != 0 || (address & smallFlag) != 0 || !TMBKeptUnits::keep(units))
        return false;
    release();
    const std::uint64_t packed = address | static_cast<std::uint64_t>(units.size()) << pointerBits;
    std::memcpy(word_, &packed, sizeof word_);
    return true;
}

void TMBInlineText::assignSourceUnits(std::u16string_view units)
{
    if (view().data() == units.data() && view().size() == units.size())
        return;
    if (!borrow(units) && view() != units)
        assign(units);
}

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
        if (reinterpret_cast<std::uintptr_t>(block) >> pointerBits != 0) {
            delete[] block;
            throw std::runtime_error("an allocation beyond the 48-bit address space an inline text can hold");
        }
        const auto length = static_cast<std::uint32_t>(text.size());
        std::memcpy(block, &length, sizeof length);
        std::copy(text.begin(), text.end(), block + lengthUnits);
        std::memcpy(made, &block, sizeof block);
    }
    release();
    std::memcpy(word_, made, sizeof word_);
}

} // namespace TMB::Loftra
