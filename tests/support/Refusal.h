#pragma once
// What an engine operation refused with: the error kind and its sentence, comparable in test tables.

#include <ostream>
#include <stdexcept>
#include <string>

namespace TMB::Testing {

struct Refusal {
    enum class Kind { none, outOfRange, invalidArgument, other };
    Kind kind = Kind::none;
    std::string message;

    static Refusal outOfRange(std::string message) { return {Kind::outOfRange, std::move(message)}; }
    static Refusal invalidArgument(std::string message) { return {Kind::invalidArgument, std::move(message)}; }

    friend bool operator==(const Refusal&, const Refusal&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Refusal& refusal)
    {
        static const char* const names[] = {"none", "out_of_range", "invalid_argument", "other exception"};
        return out << names[static_cast<int>(refusal.kind)] << " \"" << refusal.message << "\"";
    }
};

// Runs `operation` and reports how it refused; Kind::none when it did not throw.
template <typename Operation>
Refusal refusalOf(Operation&& operation)
{
    try {
        operation();
    } catch (const std::out_of_range& error) {
        return Refusal::outOfRange(error.what());
    } catch (const std::invalid_argument& error) {
        return Refusal::invalidArgument(error.what());
    } catch (const std::exception& error) {
        return {Refusal::Kind::other, error.what()};
    }
    return {};
}

} // namespace TMB::Testing
