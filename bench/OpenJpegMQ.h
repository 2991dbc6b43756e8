// OpenJPEG 2.5's MQ decoder record and decision step, for measuring our MQ decoder beside it on
// the same code words. The record's layout and the step are taken from OpenJPEG's internal
// headers (mqc.h, mqc_inl.h); the functions come from its static archive.
//
// Copyright (c) 2002-2014, Universite catholique de Louvain (UCL), Belgium
// Copyright (c) 2002-2014, Professor Benoit Macq
// Copyright (c) 2001-2003, David Janssens
// Copyright (c) 2002-2003, Yannick Verschueren
// Copyright (c) 2003-2007, Francois-Olivier Devaux
// Copyright (c) 2003-2014, Antonin Descampe
// Copyright (c) 2005, Herve Drolon, FreeImage Team
// Copyright (c) 2008, Jerome Fimes, Communications & Systemes <jerome.fimes@c-s.fr>
// All rights reserved.
//
// Redistribution and use in source and binary forms, with or without modification, are
// permitted provided that the following conditions are met:
// 1. Redistributions of source code must retain the above copyright notice, this list of
//    conditions and the following disclaimer.
// 2. Redistributions in binary form must reproduce the above copyright notice, this list of
//    conditions and the following disclaimer in the documentation and/or other materials
//    provided with the distribution.
//
// THIS SOFTWARE IS PROVIDED BY THE COPYRIGHT HOLDERS AND CONTRIBUTORS `AS IS' AND ANY EXPRESS OR
// IMPLIED WARRANTIES, INCLUDING, BUT NOT LIMITED TO, THE IMPLIED WARRANTIES OF MERCHANTABILITY
// AND FITNESS FOR A PARTICULAR PURPOSE ARE DISCLAIMED. IN NO EVENT SHALL THE COPYRIGHT OWNER OR
// CONTRIBUTORS BE LIABLE FOR ANY DIRECT, INDIRECT, INCIDENTAL, SPECIAL, EXEMPLARY, OR
// CONSEQUENTIAL DAMAGES (INCLUDING, BUT NOT LIMITED TO, PROCUREMENT OF SUBSTITUTE GOODS OR
// SERVICES; LOSS OF USE, DATA, OR PROFITS; OR BUSINESS INTERRUPTION) HOWEVER CAUSED AND ON ANY
// THEORY OF LIABILITY, WHETHER IN CONTRACT, STRICT LIABILITY, OR TORT (INCLUDING NEGLIGENCE OR
// OTHERWISE) ARISING IN ANY WAY OUT OF THE USE OF THIS SOFTWARE, EVEN IF ADVISED OF THE
// POSSIBILITY OF SUCH DAMAGE.
#ifndef VELL_BENCH_OPENJPEGMQ_H
#define VELL_BENCH_OPENJPEGMQ_H

#include <cstdint>

namespace OpenJpegMQ {

struct opj_mqc_state_t {
    std::uint32_t qeval;
    std::uint32_t mps;
    opj_mqc_state_t const* nmps;
    opj_mqc_state_t const* nlps;
};

struct opj_mqc_t {
    std::uint32_t c;
    std::uint32_t a;
    std::uint32_t ct;
    std::uint32_t end_of_byte_stream_counter;
    std::uint8_t* bp;
    std::uint8_t* start;
    std::uint8_t* end;
    opj_mqc_state_t const* ctxs[19];
    opj_mqc_state_t const** curctx;
    std::uint8_t const* lut_ctxno_zc_orient;
    std::uint8_t backup[2];
};

// The code word needs two writable bytes after its end (a 0xFF 0xFF marker stops the byte input).
extern "C" void opj_mqc_init_dec(opj_mqc_t* mqc, std::uint8_t* bp, std::uint32_t len, std::uint32_t extra);
extern "C" void opj_mqc_resetstates(opj_mqc_t* mqc);
extern "C" void opj_mqc_setstate(opj_mqc_t* mqc, std::uint32_t ctxno, std::uint32_t msb, std::int32_t prob);
extern "C" void opq_mqc_finish_dec(opj_mqc_t* mqc);

// The registers in locals, as OpenJPEG's code-block passes keep them.
struct Registers {
    std::uint32_t c;
    std::uint32_t a;
    std::uint32_t ct;
    opj_mqc_t* mqc;

    void bytein()
    {
        std::uint32_t const next = *(mqc->bp + 1);
        if (*mqc->bp == 0xff) {
            if (next > 0x8f) {
                c += 0xff00;
                ct = 8;
                mqc->end_of_byte_stream_counter++;
            } else {
                mqc->bp++;
                c += next << 9;
                ct = 7;
            }
        } else {
            mqc->bp++;
            c += next << 8;
            ct = 8;
        }
    }

    void renormd()
    {
        do {
            if (ct == 0)
                bytein();
            a <<= 1;
            c <<= 1;
            ct--;
        } while (a < 0x8000);
    }

    std::uint32_t decode(opj_mqc_state_t const** curctx)
    {
        std::uint32_t d;
        a -= (*curctx)->qeval;
        if ((c >> 16) < (*curctx)->qeval) {
            if (a < (*curctx)->qeval) {
                a = (*curctx)->qeval;
                d = (*curctx)->mps;
                *curctx = (*curctx)->nmps;
            } else {
                a = (*curctx)->qeval;
                d = !((*curctx)->mps);
                *curctx = (*curctx)->nlps;
            }
            renormd();
        } else {
            c -= (*curctx)->qeval << 16;
            if ((a & 0x8000) == 0) {
                if (a < (*curctx)->qeval) {
                    d = !((*curctx)->mps);
                    *curctx = (*curctx)->nlps;
                } else {
                    d = (*curctx)->mps;
                    *curctx = (*curctx)->nmps;
                }
                renormd();
            } else {
                d = (*curctx)->mps;
            }
        }
        return d;
    }
};

} // namespace OpenJpegMQ

#endif
