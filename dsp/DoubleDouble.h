// Double-double arithmetic for the exactly rounded maths routines
// (ExactMath.cpp, ExactLog.cpp): a value is the unrounded sum hi + lo of two
// doubles, about 106 significant bits. Sums and products are built from
// error-free transformations (Dekker's products, no fused multiply-adds), so
// only IEEE double additions, multiplications and divisions run, in a fixed
// order: every target and every C library gives the same bits.
#pragma once

namespace exactmath::dd {

// The value is hi + lo, |lo| <= ulp(hi) / 2.
struct DD {
    double hi;
    double lo;
};

// a + b exactly, as the rounded sum and its error.
inline DD twoSum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    const double e = (a - (s - bb)) + (b - bb);
    return {s, e};
}

// The same for |a| >= |b| (or a == 0).
inline DD quickTwoSum(double a, double b) {
    const double s = a + b;
    return {s, b - (s - a)};
}

// a = hi + lo with each half of 26 significant bits (Veltkamp), so that
// products of halves are exact. |a| stays far below 2^996 here.
inline void split(double a, double& hi, double& lo) {
    constexpr double kSplitter = 134217729.0;  // 2^27 + 1
    const double t = kSplitter * a;
    hi = t - (t - a);
    lo = a - hi;
}

// a * b exactly, as the rounded product and its error (Dekker).
inline DD twoProduct(double a, double b) {
    const double p = a * b;
    double ah, al, bh, bl;
    split(a, ah, al);
    split(b, bh, bl);
    const double e = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
    return {p, e};
}

inline DD add(DD a, DD b) {
    DD s = twoSum(a.hi, b.hi);
    const DD t = twoSum(a.lo, b.lo);
    s.lo += t.hi;
    s = quickTwoSum(s.hi, s.lo);
    s.lo += t.lo;
    return quickTwoSum(s.hi, s.lo);
}

inline DD negate(DD a) { return {-a.hi, -a.lo}; }

inline DD sub(DD a, DD b) { return add(a, negate(b)); }

inline DD mul(DD a, DD b) {
    DD p = twoProduct(a.hi, b.hi);
    p.lo += a.hi * b.lo + a.lo * b.hi;
    return quickTwoSum(p.hi, p.lo);
}

inline DD mul(DD a, double b) {
    DD p = twoProduct(a.hi, b);
    p.lo += a.lo * b;
    return quickTwoSum(p.hi, p.lo);
}

// a / b: three quotient digits, each from the remainder so far.
inline DD div(DD a, DD b) {
    const double q1 = a.hi / b.hi;
    DD r = sub(a, mul(b, q1));
    const double q2 = r.hi / b.hi;
    r = sub(r, mul(b, q2));
    const double q3 = r.hi / b.hi;
    return add(quickTwoSum(q1, q2), DD{q3, 0.0});
}

inline DD div(DD a, double b) { return div(a, DD{b, 0.0}); }

}  // namespace exactmath::dd
