#pragma once
// Refusals of bad input.  The code below the bindings refuses with a plain
// text: what is wrong, with the value and the culprit, in words that name no
// function ("temperature must be finite and > 0 (in K), got 0").  The public
// name goes in front once, where the function is exposed: the binding layer
// (python/pybind.hpp, `named`), so every message reads
// "<public name>: <text>".  A refusal is also of the standard type that sets
// its Python exception (std::invalid_argument, std::domain_error,
// std::range_error and std::length_error give ValueError, std::out_of_range
// IndexError, std::runtime_error RuntimeError), so that C++ callers catch it
// by that type and read the plain text as what().
//
// A refusal inside one part of an object (a ChemCam detector) carries the
// object and the part, put in by the object (throw_within): its what() reads
// "ChemCam, VIO detector (382.1-469.3 nm): <text>", and named, under a
// function that runs the object, "loss: ChemCam, VIO detector (...): <text>",
// or under the object's own method, which names the object already,
// "ChemCam::calculate_spectrum, VIO detector (...): <text>".
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

namespace corvane {

class Refusal {
public:
    virtual ~Refusal() = default;

    // The text with the public name in front (above); names_owner: the name is
    // a method of the object whose part the refusal concerns.
    std::string named(const std::string& name, bool names_owner = false) const;
    // Throws the standard exception of the refusal's type with named(...) as
    // its text (no longer a Refusal: it is named once).
    [[noreturn]] void throw_named(const std::string& name, bool names_owner = false) const {
        std::rethrow_exception(standard(named(name, names_owner)));
    }
    // Throws the same refusal inside `part` of `owner`.
    [[noreturn]] void throw_within(const std::string& owner, const std::string& part) const {
        std::rethrow_exception(placed(owner, part));
    }
    // Throws a refusal of the same type and place with this text instead
    // (what it is, with what to do added).
    [[noreturn]] void throw_with_text(const std::string& text) const { std::rethrow_exception(retexted(text)); }

    const std::string& text() const { return text_; }

protected:
    Refusal(std::string text, std::string owner, std::string part)
        : text_(std::move(text)), owner_(std::move(owner)), part_(std::move(part)) {}
    // "<owner>, <part>: <text>", or the text alone outside every part.
    static std::string located(const std::string& text, const std::string& owner, const std::string& part);
    // The standard exception of the refusal's type with this text.
    virtual std::exception_ptr standard(const std::string& text) const = 0;
    // The refusal inside `part` of `owner`.
    virtual std::exception_ptr placed(const std::string& owner, const std::string& part) const = 0;
    // The refusal of this type and place with another text.
    virtual std::exception_ptr retexted(const std::string& text) const = 0;
    const std::string& owner() const { return owner_; }
    const std::string& part() const { return part_; }

private:
    std::string text_;
    std::string owner_;  // "ChemCam", or "" outside every part
    std::string part_;   // "VIO detector (382.1-469.3 nm)"
};

// A refusal of the standard type Standard: throw Refused<std::invalid_argument>("...").
template <class Standard>
class Refused : public Standard, public Refusal {
public:
    explicit Refused(const std::string& text, const std::string& owner = "", const std::string& part = "")
        : Standard(located(text, owner, part)), Refusal(text, owner, part) {}

protected:
    std::exception_ptr standard(const std::string& text) const override {
        return std::make_exception_ptr(Standard(text));
    }
    std::exception_ptr placed(const std::string& owner, const std::string& part) const override {
        return std::make_exception_ptr(Refused<Standard>(this->text(), owner, part));
    }
    std::exception_ptr retexted(const std::string& text) const override {
        return std::make_exception_ptr(Refused<Standard>(text, this->owner(), this->part()));
    }
};

// f(), with a refusal it raises placed inside `part` of `owner` (throw_within).
template <class F>
decltype(auto) within(const std::string& owner, const std::string& part, F&& f) {
    try {
        return f();
    } catch (const Refusal& refused) {
        refused.throw_within(owner, part);
    }
}

}  // namespace corvane
