/*
 * Holds one mutable flag; without a default constructor, whoever creates the state must choose its
 * starting value.
 */
#pragma once

namespace nq::trellid {

class IntegratedFieldState {
public:
    explicit IntegratedFieldState(bool is_terminal) : is_terminal_(is_terminal) {}

    bool IsTerminal() const { return is_terminal_; }
    void SetIsTerminal(bool is_terminal) { is_terminal_ = is_terminal; }

private:
    bool is_terminal_;
};

}  // namespace nq::trellid
