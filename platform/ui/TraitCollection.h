#pragma once
// Interface traits that resolve dynamic colours and images; tests switch them.

namespace ui {

enum class InterfaceStyle { Unspecified = 0, Light = 1, Dark = 2 };

struct TraitCollection {
    InterfaceStyle userInterfaceStyle = InterfaceStyle::Light;
    double displayScale = 2;

    bool isDark() const { return userInterfaceStyle == InterfaceStyle::Dark; }
    friend bool operator==(const TraitCollection&, const TraitCollection&) = default;

    // The process-wide trait the main thread draws with.
    static TraitCollection current();
    static void setCurrent(const TraitCollection& traits);
};

// Sets the current trait for a scope and restores the previous one.
class ScopedTraitCollection {
public:
    explicit ScopedTraitCollection(const TraitCollection& traits) : saved_(TraitCollection::current()) {
        TraitCollection::setCurrent(traits);
    }
    ~ScopedTraitCollection() { TraitCollection::setCurrent(saved_); }
    ScopedTraitCollection(const ScopedTraitCollection&) = delete;
    ScopedTraitCollection& operator=(const ScopedTraitCollection&) = delete;

private:
    TraitCollection saved_;
};

}  // namespace ui
