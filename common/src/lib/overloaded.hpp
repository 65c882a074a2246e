// Overloaded{lambdas...}: one visitor for std::visit made of one lambda per alternative.
#pragma once

namespace brenmoor {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace brenmoor
