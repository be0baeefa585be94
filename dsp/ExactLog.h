// Float logarithms with results fixed by their definition rather than by the
// C maths library: each returns the exact logarithm rounded to the nearest
// float (ties to even; no ties occur), which is what a correctly rounded C
// library returns too (glibc 2.41's log10f and log1pf are; glibc 2.36's round
// about one argument in 25 (log10f on (1e-9, 1]) or one in 84 (log1pf on
// [2^-24, 1]) the other way, which moves the level read-outs and the soft
// knee's output):
//   exactmath::log10f(x) = log10(x) rounded, for every float x
//   exactmath::log1pf(x) = ln(1 + x) rounded, for every float x
// NaN arguments, arguments below the domain, 0 (log10f), -1 (log1pf) and +inf
// give what the C library gives for them: NaN, NaN, -inf, -inf, +inf.
//
// How: a fast evaluation in double, and an exact decision for the few
// arguments whose double lies too close to a midpoint between two floats.
//
// Fast path. Glossary: t = the argument of ln (x for log10f, 1 + x for
// log1pf: exact in double for 2^-25 <= |x| < 2^53, and above that off by less
// than 2^-53 of t, which moves ln t by less than 2^-53 of ln t >= 36);
// t = 2^e * m with
// m in [181.5/256, 363/256) (about [0.709, 1.418), so that ln m never cancels
// e ln 2); i = round(128 (M - 1)) for t's own mantissa M in [1, 2), 0..128
// (halves up); c = the cell's centre (1 + i/128, or half that when m was
// halved: i >= 54), a multiple of 1/256 near m; r = (m - c) / c, |r| <= 2^-8:
//   ln t = e ln 2 + ln c + ln(1 + r),
//   ln(1 + r) = r - r^2/2 + r^3/3 - r^4/4 + r^5/5 - r^6/6 + r^7/7 + ...
// m - c is exact (both are multiples of 2^-53 and differ by at most 1/256);
// 1/c and ln c are tabulated, rounded to the nearest double; the series stops
// after r^7, leaving less than r^8/8 <= 2^-67 (2^-59 of ln(1 + r)). The
// rounding of r, of the table entries, of e ln 2, of the sums and of the
// factor 1/ln 10 leaves the double result y within a few units of its last
// place (2^-52 of y's binade) of ln t (or log10 t): over every float argument
// at most 3.61 units for log10f and 2.07 for log1pf
// (tests/exhaustive/log_exhaustive.cpp measures it).
//
// Why the float is exact: two values that close to each other round to the
// same float unless a midpoint between two adjacent floats lies between them.
// So y is rounded to float only when it is farther than kLogGuard units of its
// last place from every float midpoint; the others (479 of the 2^32 float
// arguments for log10f, 357 for log1pf) go to the slow path below.
//
// Slow path (ExactLog.cpp). ln t evaluated in double-double arithmetic
// (dsp/DoubleDouble.h) to about 2^-100 relative, from
//   ln t = e ln 2 + 2 atanh(s),  s = (m - 1) / (m + 1),  |s| < 0.18,
//   atanh s = s + s^3/3 + s^5/5 + ...     (summed until a term is below 2^-112)
// with ln 2 and 1/ln 10 as double-doubles. A logarithm of a float is never
// exactly a float midpoint (log10 x is rational only at powers of 10, where it
// is an integer; ln(1 + x) is irrational for x != 0), and none comes within
// 2^-100 of one: the exhaustive runs check every argument against a wider
// reference.
//
// Small arguments of log1pf: for |x| < 2^-25, ln(1 + x) = x - x^2/2 + ...
// differs from x by less than x^2 < half a unit in the last place of x, so the
// result is x itself (also for subnormals and signed zeros).
//
// Only IEEE additions, subtractions, multiplications and divisions run (the
// build keeps -ffp-contract=off), so every target gives the same bits.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>

#include "dsp/ExactExp.h"

namespace exactmath {

// One cell of the fast path: its centre c, 1/c and ln c, each rounded to the
// nearest double; cells 0..53 have c = 1 + i/128 (m in [1, 1.418)), cells
// 54..128 have c = (128 + i)/256 (m halved, in [0.709, 1)).
struct LogCell {
    double c;
    double inverse;
    double lnC;
};

inline constexpr LogCell kLogCells[129] = {
    {0x1.0000000000000p+0, 0x1.0000000000000p+0, 0x0.0p+0},  // 0
    {0x1.0200000000000p+0, 0x1.fc07f01fc07f0p-1, 0x1.fe02a6b106789p-8},  // 1
    {0x1.0400000000000p+0, 0x1.f81f81f81f820p-1, 0x1.fc0a8b0fc03e4p-7},  // 2
    {0x1.0600000000000p+0, 0x1.f44659e4a4271p-1, 0x1.7b91b07d5b11bp-6},  // 3
    {0x1.0800000000000p+0, 0x1.f07c1f07c1f08p-1, 0x1.f829b0e783300p-6},  // 4
    {0x1.0a00000000000p+0, 0x1.ecc07b301ecc0p-1, 0x1.39e87b9febd60p-5},  // 5
    {0x1.0c00000000000p+0, 0x1.e9131abf0b767p-1, 0x1.77458f632dcfcp-5},  // 6
    {0x1.0e00000000000p+0, 0x1.e573ac901e574p-1, 0x1.b42dd711971bfp-5},  // 7
    {0x1.1000000000000p+0, 0x1.e1e1e1e1e1e1ep-1, 0x1.f0a30c01162a6p-5},  // 8
    {0x1.1200000000000p+0, 0x1.de5d6e3f8868ap-1, 0x1.16536eea37ae1p-4},  // 9
    {0x1.1400000000000p+0, 0x1.dae6076b981dbp-1, 0x1.341d7961bd1d1p-4},  // 10
    {0x1.1600000000000p+0, 0x1.d77b654b82c34p-1, 0x1.51b073f06183fp-4},  // 11
    {0x1.1800000000000p+0, 0x1.d41d41d41d41dp-1, 0x1.6f0d28ae56b4cp-4},  // 12
    {0x1.1a00000000000p+0, 0x1.d0cb58f6ec074p-1, 0x1.8c345d6319b21p-4},  // 13
    {0x1.1c00000000000p+0, 0x1.cd85689039b0bp-1, 0x1.a926d3a4ad563p-4},  // 14
    {0x1.1e00000000000p+0, 0x1.ca4b3055ee191p-1, 0x1.c5e548f5bc743p-4},  // 15
    {0x1.2000000000000p+0, 0x1.c71c71c71c71cp-1, 0x1.e27076e2af2e6p-4},  // 16
    {0x1.2200000000000p+0, 0x1.c3f8f01c3f8f0p-1, 0x1.fec9131dbeabbp-4},  // 17
    {0x1.2400000000000p+0, 0x1.c0e070381c0e0p-1, 0x1.0d77e7cd08e59p-3},  // 18
    {0x1.2600000000000p+0, 0x1.bdd2b899406f7p-1, 0x1.1b72ad52f67a0p-3},  // 19
    {0x1.2800000000000p+0, 0x1.bacf914c1bad0p-1, 0x1.29552f81ff523p-3},  // 20
    {0x1.2a00000000000p+0, 0x1.b7d6c3dda338bp-1, 0x1.371fc201e8f74p-3},  // 21
    {0x1.2c00000000000p+0, 0x1.b4e81b4e81b4fp-1, 0x1.44d2b6ccb7d1ep-3},  // 22
    {0x1.2e00000000000p+0, 0x1.b2036406c80d9p-1, 0x1.526e5e3a1b438p-3},  // 23
    {0x1.3000000000000p+0, 0x1.af286bca1af28p-1, 0x1.5ff3070a793d4p-3},  // 24
    {0x1.3200000000000p+0, 0x1.ac5701ac5701bp-1, 0x1.6d60fe719d21dp-3},  // 25
    {0x1.3400000000000p+0, 0x1.a98ef606a63bep-1, 0x1.7ab890210d909p-3},  // 26
    {0x1.3600000000000p+0, 0x1.a6d01a6d01a6dp-1, 0x1.87fa06520c911p-3},  // 27
    {0x1.3800000000000p+0, 0x1.a41a41a41a41ap-1, 0x1.9525a9cf456b4p-3},  // 28
    {0x1.3a00000000000p+0, 0x1.a16d3f97a4b02p-1, 0x1.a23bc1fe2b563p-3},  // 29
    {0x1.3c00000000000p+0, 0x1.9ec8e951033d9p-1, 0x1.af3c94e80bff3p-3},  // 30
    {0x1.3e00000000000p+0, 0x1.9c2d14ee4a102p-1, 0x1.bc286742d8cd6p-3},  // 31
    {0x1.4000000000000p+0, 0x1.999999999999ap-1, 0x1.c8ff7c79a9a22p-3},  // 32
    {0x1.4200000000000p+0, 0x1.970e4f80cb872p-1, 0x1.d5c216b4fbb91p-3},  // 33
    {0x1.4400000000000p+0, 0x1.948b0fcd6e9e0p-1, 0x1.e27076e2af2e6p-3},  // 34
    {0x1.4600000000000p+0, 0x1.920fb49d0e229p-1, 0x1.ef0adcbdc5936p-3},  // 35
    {0x1.4800000000000p+0, 0x1.8f9c18f9c18fap-1, 0x1.fb9186d5e3e2bp-3},  // 36
    {0x1.4a00000000000p+0, 0x1.8d3018d3018d3p-1, 0x1.0402594b4d041p-2},  // 37
    {0x1.4c00000000000p+0, 0x1.8acb90f6bf3aap-1, 0x1.0a324e27390e3p-2},  // 38
    {0x1.4e00000000000p+0, 0x1.886e5f0abb04ap-1, 0x1.1058bf9ae4ad5p-2},  // 39
    {0x1.5000000000000p+0, 0x1.8618618618618p-1, 0x1.1675cababa60ep-2},  // 40
    {0x1.5200000000000p+0, 0x1.83c977ab2beddp-1, 0x1.1c898c16999fbp-2},  // 41
    {0x1.5400000000000p+0, 0x1.8181818181818p-1, 0x1.22941fbcf7966p-2},  // 42
    {0x1.5600000000000p+0, 0x1.7f405fd017f40p-1, 0x1.2895a13de86a3p-2},  // 43
    {0x1.5800000000000p+0, 0x1.7d05f417d05f4p-1, 0x1.2e8e2bae11d31p-2},  // 44
    {0x1.5a00000000000p+0, 0x1.7ad2208e0ecc3p-1, 0x1.347dd9a987d55p-2},  // 45
    {0x1.5c00000000000p+0, 0x1.78a4c8178a4c8p-1, 0x1.3a64c556945eap-2},  // 46
    {0x1.5e00000000000p+0, 0x1.767dce434a9b1p-1, 0x1.404308686a7e4p-2},  // 47
    {0x1.6000000000000p+0, 0x1.745d1745d1746p-1, 0x1.4618bc21c5ec2p-2},  // 48
    {0x1.6200000000000p+0, 0x1.724287f46debcp-1, 0x1.4be5f957778a1p-2},  // 49
    {0x1.6400000000000p+0, 0x1.702e05c0b8170p-1, 0x1.51aad872df82dp-2},  // 50
    {0x1.6600000000000p+0, 0x1.6e1f76b4337c7p-1, 0x1.5767717455a6cp-2},  // 51
    {0x1.6800000000000p+0, 0x1.6c16c16c16c17p-1, 0x1.5d1bdbf5809cap-2},  // 52
    {0x1.6a00000000000p+0, 0x1.6a13cd1537290p-1, 0x1.62c82f2b9c795p-2},  // 53
    {0x1.6c00000000000p-1, 0x1.6816816816817p+0, -0x1.5d5bddf595f30p-2},  // 54
    {0x1.6e00000000000p-1, 0x1.661ec6a5122f9p+0, -0x1.57bf753c8d1fbp-2},  // 55
    {0x1.7000000000000p-1, 0x1.642c8590b2164p+0, -0x1.522ae0738a3d8p-2},  // 56
    {0x1.7200000000000p-1, 0x1.623fa77016240p+0, -0x1.4c9e09e172c3cp-2},  // 57
    {0x1.7400000000000p-1, 0x1.6058160581606p+0, -0x1.4718dc271c41bp-2},  // 58
    {0x1.7600000000000p-1, 0x1.5e75bb8d015e7p+0, -0x1.419b423d5e8c7p-2},  // 59
    {0x1.7800000000000p-1, 0x1.5c9882b931057p+0, -0x1.3c25277333184p-2},  // 60
    {0x1.7a00000000000p-1, 0x1.5ac056b015ac0p+0, -0x1.36b6776be1117p-2},  // 61
    {0x1.7c00000000000p-1, 0x1.58ed2308158edp+0, -0x1.314f1e1d35ce4p-2},  // 62
    {0x1.7e00000000000p-1, 0x1.571ed3c506b3ap+0, -0x1.2bef07cdc9354p-2},  // 63
    {0x1.8000000000000p-1, 0x1.5555555555555p+0, -0x1.269621134db92p-2},  // 64
    {0x1.8200000000000p-1, 0x1.5390948f40febp+0, -0x1.214456d0eb8d4p-2},  // 65
    {0x1.8400000000000p-1, 0x1.51d07eae2f815p+0, -0x1.1bf99635a6b95p-2},  // 66
    {0x1.8600000000000p-1, 0x1.5015015015015p+0, -0x1.16b5ccbacfb73p-2},  // 67
    {0x1.8800000000000p-1, 0x1.4e5e0a72f0539p+0, -0x1.1178e8227e47cp-2},  // 68
    {0x1.8a00000000000p-1, 0x1.4cab88725af6ep+0, -0x1.0c42d676162e3p-2},  // 69
    {0x1.8c00000000000p-1, 0x1.4afd6a052bf5bp+0, -0x1.07138604d5862p-2},  // 70
    {0x1.8e00000000000p-1, 0x1.49539e3b2d067p+0, -0x1.01eae5626c691p-2},  // 71
    {0x1.9000000000000p-1, 0x1.47ae147ae147bp+0, -0x1.f991c6cb3b379p-3},  // 72
    {0x1.9200000000000p-1, 0x1.460cbc7f5cf9ap+0, -0x1.ef5ade4dcffe6p-3},  // 73
    {0x1.9400000000000p-1, 0x1.446f86562d9fbp+0, -0x1.e530effe71012p-3},  // 74
    {0x1.9600000000000p-1, 0x1.42d6625d51f87p+0, -0x1.db13db0d48940p-3},  // 75
    {0x1.9800000000000p-1, 0x1.4141414141414p+0, -0x1.d1037f2655e7bp-3},  // 76
    {0x1.9a00000000000p-1, 0x1.3fb013fb013fbp+0, -0x1.c6ffbc6f00f71p-3},  // 77
    {0x1.9c00000000000p-1, 0x1.3e22cbce4a902p+0, -0x1.bd087383bd8adp-3},  // 78
    {0x1.9e00000000000p-1, 0x1.3c995a47babe7p+0, -0x1.b31d8575bce3dp-3},  // 79
    {0x1.a000000000000p-1, 0x1.3b13b13b13b14p+0, -0x1.a93ed3c8ad9e3p-3},  // 80
    {0x1.a200000000000p-1, 0x1.3991c2c187f63p+0, -0x1.9f6c407089664p-3},  // 81
    {0x1.a400000000000p-1, 0x1.3813813813814p+0, -0x1.95a5adcf7017fp-3},  // 82
    {0x1.a600000000000p-1, 0x1.3698df3de0748p+0, -0x1.8beafeb38fe8cp-3},  // 83
    {0x1.a800000000000p-1, 0x1.3521cfb2b78c1p+0, -0x1.823c16551a3c2p-3},  // 84
    {0x1.aa00000000000p-1, 0x1.33ae45b57bcb2p+0, -0x1.7898d85444c73p-3},  // 85
    {0x1.ac00000000000p-1, 0x1.323e34a2b10bfp+0, -0x1.6f0128b756abcp-3},  // 86
    {0x1.ae00000000000p-1, 0x1.30d190130d190p+0, -0x1.6574ebe8c133ap-3},  // 87
    {0x1.b000000000000p-1, 0x1.2f684bda12f68p+0, -0x1.5bf406b543db2p-3},  // 88
    {0x1.b200000000000p-1, 0x1.2e025c04b8097p+0, -0x1.527e5e4a1b58dp-3},  // 89
    {0x1.b400000000000p-1, 0x1.2c9fb4d812ca0p+0, -0x1.4913d8333b561p-3},  // 90
    {0x1.b600000000000p-1, 0x1.2b404ad012b40p+0, -0x1.3fb45a59928ccp-3},  // 91
    {0x1.b800000000000p-1, 0x1.29e4129e4129ep+0, -0x1.365fcb0159016p-3},  // 92
    {0x1.ba00000000000p-1, 0x1.288b01288b013p+0, -0x1.2d1610c86813ap-3},  // 93
    {0x1.bc00000000000p-1, 0x1.27350b8812735p+0, -0x1.23d712a49c202p-3},  // 94
    {0x1.be00000000000p-1, 0x1.25e22708092f1p+0, -0x1.1aa2b7e23f72ap-3},  // 95
    {0x1.c000000000000p-1, 0x1.2492492492492p+0, -0x1.1178e8227e47cp-3},  // 96
    {0x1.c200000000000p-1, 0x1.23456789abcdfp+0, -0x1.08598b59e3a07p-3},  // 97
    {0x1.c400000000000p-1, 0x1.21fb78121fb78p+0, -0x1.fe89139dbd566p-4},  // 98
    {0x1.c600000000000p-1, 0x1.20b470c67c0d9p+0, -0x1.ec739830a1120p-4},  // 99
    {0x1.c800000000000p-1, 0x1.1f7047dc11f70p+0, -0x1.da727638446a2p-4},  // 100
    {0x1.ca00000000000p-1, 0x1.1e2ef3b3fb874p+0, -0x1.c885801bc4b23p-4},  // 101
    {0x1.cc00000000000p-1, 0x1.1cf06ada2811dp+0, -0x1.b6ac88dad5b1cp-4},  // 102
    {0x1.ce00000000000p-1, 0x1.1bb4a4046ed29p+0, -0x1.a4e7640b1bc38p-4},  // 103
    {0x1.d000000000000p-1, 0x1.1a7b9611a7b96p+0, -0x1.9335e5d594989p-4},  // 104
    {0x1.d200000000000p-1, 0x1.19453808ca29cp+0, -0x1.8197e2f40e3f0p-4},  // 105
    {0x1.d400000000000p-1, 0x1.1811811811812p+0, -0x1.700d30aeac0e1p-4},  // 106
    {0x1.d600000000000p-1, 0x1.16e0689427379p+0, -0x1.5e95a4d9791cbp-4},  // 107
    {0x1.d800000000000p-1, 0x1.15b1e5f75270dp+0, -0x1.4d3115d207eacp-4},  // 108
    {0x1.da00000000000p-1, 0x1.1485f0e0acd3bp+0, -0x1.3bdf5a7d1ee64p-4},  // 109
    {0x1.dc00000000000p-1, 0x1.135c81135c811p+0, -0x1.2aa04a44717a5p-4},  // 110
    {0x1.de00000000000p-1, 0x1.12358e75d3033p+0, -0x1.1973bd1465567p-4},  // 111
    {0x1.e000000000000p-1, 0x1.1111111111111p+0, -0x1.08598b59e3a07p-4},  // 112
    {0x1.e200000000000p-1, 0x1.0fef010fef011p+0, -0x1.eea31c006b87cp-5},  // 113
    {0x1.e400000000000p-1, 0x1.0ecf56be69c90p+0, -0x1.ccb73cdddb2ccp-5},  // 114
    {0x1.e600000000000p-1, 0x1.0db20a88f4696p+0, -0x1.aaef2d0fb10fcp-5},  // 115
    {0x1.e800000000000p-1, 0x1.0c9714fbcda3bp+0, -0x1.894aa149fb343p-5},  // 116
    {0x1.ea00000000000p-1, 0x1.0b7e6ec259dc8p+0, -0x1.67c94f2d4bb58p-5},  // 117
    {0x1.ec00000000000p-1, 0x1.0a6810a6810a7p+0, -0x1.466aed42de3eap-5},  // 118
    {0x1.ee00000000000p-1, 0x1.0953f39010954p+0, -0x1.252f32f8d183fp-5},  // 119
    {0x1.f000000000000p-1, 0x1.0842108421084p+0, -0x1.0415d89e74444p-5},  // 120
    {0x1.f200000000000p-1, 0x1.073260a47f7c6p+0, -0x1.c63d2ec14aaf2p-6},  // 121
    {0x1.f400000000000p-1, 0x1.0624dd2f1a9fcp+0, -0x1.8492528c8cabfp-6},  // 122
    {0x1.f600000000000p-1, 0x1.05197f7d73404p+0, -0x1.432a925980cc1p-6},  // 123
    {0x1.f800000000000p-1, 0x1.0410410410410p+0, -0x1.0205658935847p-6},  // 124
    {0x1.fa00000000000p-1, 0x1.03091b51f5e1ap+0, -0x1.82448a388a2aap-7},  // 125
    {0x1.fc00000000000p-1, 0x1.0204081020408p+0, -0x1.010157588de71p-7},  // 126
    {0x1.fe00000000000p-1, 0x1.0101010101010p+0, -0x1.0080559588b35p-8},  // 127
    {0x1.0000000000000p+0, 0x1.0000000000000p+0, 0x0.0p+0},  // 128
};

// ln 2 and 1/ln 10, rounded to the nearest double.
inline constexpr double kLn2 = 0x1.62e42fefa39efp-1;
inline constexpr double kInverseLn10 = 0x1.bcb7b1526e50ep-2;
// Bits of 181.5/256, the lower end of m's range: t's bits minus these carry
// e in their exponent field (see lnNear).
inline constexpr uint64_t kCellStartBits = 0x3FE6B00000000000;
inline constexpr uint64_t kMantissaBits = 0x000FFFFFFFFFFFFF;
inline constexpr uint64_t kHalfCell = uint64_t{1} << 44;  // 1/256 in t's mantissa field
inline constexpr int kCellShift = 45;                     // 1/128 in t's mantissa field
// Guard, in units of y's last place: many times the fast path's largest error
// (see above); 2 * 2^6 of the 2^29 positions of the dropped bits are guarded.
inline constexpr uint32_t kLogGuard = 1u << 6;
// Below this |x|, log1pf(x) = x (see above).
inline constexpr float kLog1pIdentity = 0x1p-25f;

// ln t for a positive normal double t, within a few units of the last place.
inline double lnNear(double t) {
    uint64_t bits;
    std::memcpy(&bits, &t, sizeof bits);
    // t = 2^e * m, m in [181.5/256, 363/256): subtracting the bits of 181.5/256
    // leaves e in the (arithmetically shifted) exponent field; m's bits are t's
    // with e taken out of the exponent field.
    const int64_t e = static_cast<int64_t>(bits - kCellStartBits) >> 52;
    const uint64_t mBits = bits - (static_cast<uint64_t>(e) << 52);
    double m;
    std::memcpy(&m, &mBits, sizeof m);
    // The cell: t's mantissa rounded to a multiple of 1/128 (i >= 54 exactly
    // when m was halved).
    const LogCell& cell = kLogCells[((bits & kMantissaBits) + kHalfCell) >> kCellShift];
    const double r = (m - cell.c) * cell.inverse;
    const double series =
        r + r * r *
                (-0.5 + r * (1.0 / 3.0 +
                             r * (-0.25 + r * (0.2 + r * (-1.0 / 6.0 + r * (1.0 / 7.0))))));
    return (static_cast<double>(e) * kLn2 + cell.lnC) + series;
}

// The slow paths (ExactLog.cpp), for arguments in the domain whose fast result
// lies near a float midpoint.
float log10fExact(float x);
float log1pfExact(float x);

// NaN for an argument below the domain, made the way the C library makes it:
// an invalid operation at run time (0/0; a folded constant could carry
// another sign).
inline float invalidArgument(float x) {
    const float zero = x - x;  // 0 for finite x, NaN for infinite x
    return zero / zero;
}

inline float log10f(float x) {
    if (x > 0.0f && x < std::numeric_limits<float>::infinity()) {
        const double y = lnNear(x) * kInverseLn10;
        if (!exactexp::nearFloatMidpoint(y, kLogGuard)) return static_cast<float>(y);
        return log10fExact(x);
    }
    if (x == 0.0f) return -std::numeric_limits<float>::infinity();
    if (x > 0.0f || x != x) return x + x;  // +inf; NaN (quietened)
    // Below the domain glibc's log10f returns the positive quiet NaN on every
    // processor (its log1pf, the NaN of an invalid operation).
    return std::numeric_limits<float>::quiet_NaN();
}

inline float log1pf(float x) {
    if (x > -1.0f && x < std::numeric_limits<float>::infinity()) {
        if (x < kLog1pIdentity && x > -kLog1pIdentity) return x;
        const double y = lnNear(1.0 + static_cast<double>(x));
        if (!exactexp::nearFloatMidpoint(y, kLogGuard)) return static_cast<float>(y);
        return log1pfExact(x);
    }
    if (x == -1.0f) return -std::numeric_limits<float>::infinity();
    if (x > 0.0f || x != x) return x + x;  // +inf; NaN (quietened)
    return invalidArgument(x);
}

}  // namespace exactmath
