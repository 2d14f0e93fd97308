// The exact averages of the rule on whole vectors, written once for every instruction set.
#pragma once

// V supplies the register type `reg` and its byte-wise operations: avg rounds up, (a + b + 1)
// >> 1, as the processors' average instructions do; one() has 1 in every byte. Everything here
// has internal linkage, so that each vector file gets its own copy compiled for its own
// instruction set and the linker can never pick one for another.
namespace qel {
namespace {

// What one source row contributes at a vector position, worked out once and used by the result
// rows above and below it: the samples s, the rounded-up average with the right neighbour r and
// s ^ r, whose lowest bit says that the rounding went up.
template <class V>
struct row_terms {
    typename V::reg s, up, diff;
};

template <class V>
inline row_terms<V> terms_of(typename V::reg s, typename V::reg r)
{
    return {s, V::avg(s, r), V::bxor(s, r)};
}

// (s + r) >> 1: the rounded-up average less the bit it rounded up.
template <class V>
inline typename V::reg right_average(const row_terms<V>& t)
{
    return V::sub(t.up, V::band(t.diff, V::one()));
}

// (s + b) >> 1 of the samples of two rows.
template <class V>
inline typename V::reg below_average(typename V::reg s, typename V::reg b)
{
    return V::sub(V::avg(s, b), V::band(V::bxor(s, b), V::one()));
}

// (s + r + b + d) >> 2 from the rounded-up pair averages u = (s+r+1)>>1, v = (b+d+1)>>1: the
// sum is 2u + 2v - (s^r)&1 - (b^d)&1, so the result is (u + v + 1) >> 1 less one when either
// pair sum or u + v is odd, and (u + v + 1) >> 1 itself otherwise.
template <class V>
inline typename V::reg quad_average(const row_terms<V>& upper, const row_terms<V>& lower)
{
    const typename V::reg odd =
        V::bor(V::bor(upper.diff, lower.diff), V::bxor(upper.up, lower.up));
    return V::sub(V::avg(upper.up, lower.up), V::band(odd, V::one()));
}

// The rule on rows of terms, as gray_step (gray_step.h) takes it: the terms of a row from its
// samples and their right neighbours, and the four result samples of the 2 x 2 blocks from the
// terms of a row and of the row below it.
template <class V>
struct averages {
    using reg = typename V::reg;
    using row = row_terms<V>;
    static row row_of(reg s, reg r) { return terms_of<V>(s, r); }
    static reg right(const row& upper) { return right_average(upper); }
    static reg below(const row& upper, const row& lower)
    {
        return below_average<V>(upper.s, lower.s);
    }
    static reg quad(const row& upper, const row& lower) { return quad_average(upper, lower); }
};

}  // namespace
}  // namespace qel
