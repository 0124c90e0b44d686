/*
 * Writes small models as JSON text, draws repeatable weights and signals, and computes each
 * network's expected output with plain loops in double precision. A model's weights are one flat
 * list, which the LSTM, WaveNet and ConvNet references read front to back through a Cursor, so the
 * order of their reads is the layout. The weight counts, the config text and the references each
 * describe that layout on their own and have to change together. Samples before the start of a
 * signal count as silence.
 */
#include "tests/nam/NamTestModels.h"

#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>

namespace NamTestModels
{
    namespace
    {
        using Plane = std::vector<std::vector<double>>; // [channel][time]

        // Each read moves the position on, so reads must follow the list's order. Reading past the
        // end throws, which exposes a weight count that is too small.
        struct Cursor
        {
            const std::vector<float>& w;
            size_t at = 0;
            double Next() { return static_cast<double> (w.at (at++)); }
        };

        double SigmoidOf (double x) { return 1.0 / (1.0 + std::exp (-x)); }

        // Nine significant digits bring a float back unchanged. The value must be finite, since
        // JSON cannot write infinity or NaN.
        std::string FloatText (float value)
        {
            char text[32];
            std::snprintf (text, sizeof (text), "%.9g", static_cast<double> (value));
            return text;
        }
    }

    // Config and metadata go in as they are, so they must already be valid JSON. Version and
    // architecture are not escaped.
    std::string ToJson (const ModelText& model)
    {
        std::ostringstream out;
        out << "{\"version\": \"" << model.version << "\", \"architecture\": \"" << model.architecture
            << "\", \"config\": " << model.config << ", \"weights\": [";
        for (size_t i = 0; i < model.weights.size(); ++i)
            out << (i > 0 ? ", " : "") << FloatText (model.weights[i]);
        out << "]";
        if (model.sampleRate)
            out << ", \"sample_rate\": " << *model.sampleRate;
        if (! model.metadata.empty())
            out << ", \"metadata\": " << model.metadata;
        out << "}";
        return out.str();
    }

    std::vector<float> SeededWeights (size_t count, unsigned seed, float scale)
    {
        std::mt19937 random (seed);
        std::uniform_real_distribution<float> value (-scale, scale);
        std::vector<float> weights (count);
        // Passing through the text form gives the reference the same value that a parser reads
        // from the model.
        for (auto& w : weights)
            w = std::stof (FloatText (value (random)));
        return weights;
    }

    // A sine of about 203 samples per cycle plus noise, staying within about 0.7 of zero. A
    // negative frame count would turn into a huge size.
    std::vector<float> TestSignal (int frames, unsigned seed)
    {
        std::mt19937 random (seed);
        std::uniform_real_distribution<float> noise (-0.1f, 0.1f);
        std::vector<float> x (static_cast<size_t> (frames));
        for (int t = 0; t < frames; ++t)
            x[static_cast<size_t> (t)] = 0.6f * static_cast<float> (std::sin (0.031 * t)) + noise (random);
        return x;
    }

    // The condition size is 1 because the reference mixes the mono input into each layer. The
    // reference takes its output scale from the last weight, not from head_scale.
    std::string WaveNetConfig (const std::vector<WaveNetArray>& arrays)
    {
        std::ostringstream out;
        out << "{\"layers\": [";
        for (size_t i = 0; i < arrays.size(); ++i)
        {
            const auto& a = arrays[i];
            out << (i > 0 ? ", " : "") << "{\"input_size\": " << a.inputSize << ", \"condition_size\": 1, \"head_size\": "
                << a.headSize << ", \"channels\": " << a.channels << ", \"kernel_size\": " << a.kernelSize
                << ", \"dilations\": [";
            for (size_t d = 0; d < a.dilations.size(); ++d)
                out << (d > 0 ? ", " : "") << a.dilations[d];
            out << "], \"activation\": \"Tanh\", \"gated\": " << (a.gated ? "true" : "false")
                << ", \"head_bias\": " << (a.headBias ? "true" : "false") << "}";
        }
        out << "], \"head\": null, \"head_scale\": 0.02}";
        return out.str();
    }

    // The initial 1 is the output scale. Gating doubles the convolution's weights and biases and
    // the input mix, but not the residual matrix. One ungated array with one input, 2 channels,
    // kernel size 2, two dilations and a biased head of size 1 needs 1 + 2 + 2 x 18 + 3 = 42.
    size_t WaveNetWeightCount (const std::vector<WaveNetArray>& arrays)
    {
        size_t count = 1;
        for (const auto& a : arrays)
        {
            const size_t c = static_cast<size_t> (a.channels), out = a.gated ? 2 * c : c;
            count += c * static_cast<size_t> (a.inputSize);
            count += a.dilations.size() * (out * c * static_cast<size_t> (a.kernelSize) + out + out + c * c + c);
            count += static_cast<size_t> (a.headSize) * (c + (a.headBias ? 1 : 0));
        }
        return count;
    }

    // With kernel size 3, eight layers reach back 16 x dilation samples. The weight count is 33601
    // whatever the dilation.
    ModelText EightLayerWaveNet (int dilation)
    {
        const std::vector<WaveNetArray> arrays { { 1, 1, 32, 3, std::vector<int> (8, dilation), false, false } };
        return { "WaveNet", WaveNetConfig (arrays), SeededWeights (WaveNetWeightCount (arrays), 9, 0.15f), 48000.0 };
    }

    // Sixteen channels give two arrays of ten layers, other counts give seven and thirteen. Either
    // way the dilations add up to 2046, so at kernel size 3 the output reaches back 4092 samples.
    std::vector<WaveNetArray> TrainerWaveNet (int channels)
    {
        const auto doublings = [] (int to) {
            std::vector<int> dilations;
            for (int d = 1; d <= to; d *= 2)
                dilations.push_back (d);
            return dilations;
        };
        const bool standard = channels == 16;
        return { { 1, channels / 2, channels, 3, doublings (standard ? 512 : 64), false, false },
                 { channels, 1, channels / 2, 3,
                   standard ? doublings (512) : std::vector<int> { 128, 256, 512, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512 },
                   false, true } };
    }

    // The 6 * h covers four biases per cell plus its starting hidden and cell values. One layer of
    // two cells needs 3 + 8 x 3 + 12 = 39, where the first 3 are the head's weights and bias.
    size_t LSTMWeightCount (int layers, int hidden)
    {
        const size_t h = static_cast<size_t> (hidden);
        size_t count = h + 1;
        for (int l = 0; l < layers; ++l)
            count += 4 * h * ((l == 0 ? 1 : h) + h) + 6 * h;
        return count;
    }

    std::vector<double> LinearReference (const std::vector<float>& w, int receptiveField, bool bias,
                                         const std::vector<float>& x)
    {
        std::vector<double> y (x.size());
        for (size_t n = 0; n < x.size(); ++n)
        {
            double sum = bias ? w[static_cast<size_t> (receptiveField)] : 0.0;
            for (int k = 0; k < receptiveField; ++k)
            {
                // Signed, because the index starts below zero: with three taps, sample 0 gives -2,
                // -1 and 0, so it uses just the last tap.
                const long long t = static_cast<long long> (n) - receptiveField + 1 + k;
                if (t >= 0)
                    sum += static_cast<double> (w[static_cast<size_t> (k)]) * x[static_cast<size_t> (t)];
            }
            y[n] = sum;
        }
        return y;
    }

    // Weights come layer by layer as gate matrix, biases, starting h and starting c, followed by
    // the head weights and bias. The state therefore starts from values in the file, not from
    // zero.
    std::vector<double> LSTMReference (const std::vector<float>& w, int layers, int hidden, const std::vector<float>& x)
    {
        Cursor cursor { w };
        struct Layer
        {
            std::vector<std::vector<double>> weights; // [4H][in + H]
            std::vector<double> bias, h, c;
        };
        std::vector<Layer> stack;
        for (int l = 0; l < layers; ++l)
        {
            const int in = l == 0 ? 1 : hidden;
            Layer layer;
            layer.weights.assign (4 * static_cast<size_t> (hidden), std::vector<double> (static_cast<size_t> (in + hidden)));
            for (auto& row : layer.weights)
                for (auto& value : row)
                    value = cursor.Next();
            for (int i = 0; i < 4 * hidden; ++i)
                layer.bias.push_back (cursor.Next());
            for (int i = 0; i < hidden; ++i)
                layer.h.push_back (cursor.Next());
            for (int i = 0; i < hidden; ++i)
                layer.c.push_back (cursor.Next());
            stack.push_back (layer);
        }
        std::vector<double> head;
        for (int i = 0; i < hidden; ++i)
            head.push_back (cursor.Next());
        const double headBias = cursor.Next();

        std::vector<double> y;
        for (float sample : x)
        {
            std::vector<double> input { sample };
            for (auto& layer : stack)
            {
                std::vector<double> joined = input;
                joined.insert (joined.end(), layer.h.begin(), layer.h.end());
                // The gate sums are finished before h changes, so each cell sees its layer's h
                // from the previous sample.
                std::vector<double> gates (4 * static_cast<size_t> (hidden));
                for (size_t r = 0; r < gates.size(); ++r)
                {
                    gates[r] = layer.bias[r];
                    for (size_t col = 0; col < joined.size(); ++col)
                        gates[r] += layer.weights[r][col] * joined[col];
                }
                // Rows come in blocks of hidden: input gate, forget gate, candidate, output gate.
                // With hidden = 2, cell 1 uses rows 1, 3, 5 and 7. c is updated first because h is
                // taken from its new value.
                for (int j = 0; j < hidden; ++j)
                {
                    const double i = SigmoidOf (gates[static_cast<size_t> (j)]);
                    const double f = SigmoidOf (gates[static_cast<size_t> (hidden + j)]);
                    const double g = std::tanh (gates[static_cast<size_t> (2 * hidden + j)]);
                    const double o = SigmoidOf (gates[static_cast<size_t> (3 * hidden + j)]);
                    layer.c[static_cast<size_t> (j)] = f * layer.c[static_cast<size_t> (j)] + i * g;
                    layer.h[static_cast<size_t> (j)] = o * std::tanh (layer.c[static_cast<size_t> (j)]);
                }
                // The next layer reads this sample's h, so stacking layers adds no delay.
                input = layer.h;
            }
            double out = headBias;
            for (int j = 0; j < hidden; ++j)
                out += head[static_cast<size_t> (j)] * input[static_cast<size_t> (j)];
            y.push_back (out);
        }
        return y;
    }

    namespace
    {
        // out[o][t] = bias[o] + Σ_i Σ_k weight[o][i][k] · in[i][t − d·(K−1−k)]; weights read out, in, k.
        Plane ReferenceConvolution (Cursor& cursor, const Plane& in, int outChannels, int kernelSize, int dilation,
                                    bool bias)
        {
            const size_t frames = in[0].size();
            std::vector<std::vector<std::vector<double>>> weight (
                static_cast<size_t> (outChannels),
                std::vector<std::vector<double>> (in.size(), std::vector<double> (static_cast<size_t> (kernelSize))));
            for (auto& perIn : weight)
                for (auto& perK : perIn)
                    for (auto& value : perK)
                        value = cursor.Next();
            Plane out (static_cast<size_t> (outChannels), std::vector<double> (frames, 0.0));
            // Biases follow the whole weight block, one per output channel. They fill the row
            // before the sums are added, so they also apply where lagged inputs are missing.
            if (bias)
                for (auto& row : out)
                {
                    const double b = cursor.Next();
                    for (auto& value : row)
                        value = b;
                }
            for (size_t o = 0; o < out.size(); ++o)
                for (size_t i = 0; i < in.size(); ++i)
                    for (int k = 0; k < kernelSize; ++k)
                    {
                        // The last tap reads the current sample. Kernel size 3 with dilation 4
                        // gives lags of 8, 4 and 0.
                        const long long lag = static_cast<long long> (dilation) * (kernelSize - 1 - k);
                        for (size_t t = 0; t < frames; ++t)
                            if (static_cast<long long> (t) >= lag)
                                out[o][t] += weight[o][i][static_cast<size_t> (k)] * in[i][t - static_cast<size_t> (lag)];
                    }
            return out;
        }

        // Works on each time step separately, with no history. The full matrix is stored ahead of
        // the first bias, so it has to be read before the loop over outputs.
        Plane ReferenceMatrix (Cursor& cursor, const Plane& in, int outChannels, bool bias)
        {
            std::vector<std::vector<double>> m (static_cast<size_t> (outChannels), std::vector<double> (in.size()));
            for (auto& row : m)
                for (auto& value : row)
                    value = cursor.Next();
            Plane out (static_cast<size_t> (outChannels), std::vector<double> (in[0].size(), 0.0));
            for (size_t o = 0; o < out.size(); ++o)
            {
                const double b = bias ? cursor.Next() : 0.0;
                for (size_t t = 0; t < out[o].size(); ++t)
                {
                    out[o][t] = b;
                    for (size_t i = 0; i < in.size(); ++i)
                        out[o][t] += m[o][i] * in[i][t];
                }
            }
            return out;
        }
    }

    std::vector<double> WaveNetReference (const std::vector<float>& w, const std::vector<WaveNetArray>& arrays,
                                          const std::vector<float>& x)
    {
        Cursor cursor { w };
        const Plane audio { std::vector<double> (x.begin(), x.end()) };
        Plane input = audio, headIn;
        for (const auto& a : arrays)
        {
            const auto c = static_cast<size_t> (a.channels);
            Plane layerInput = ReferenceMatrix (cursor, input, a.channels, false);
            // A later array starts its head sum from the previous array's head output, so that
            // array's head size must equal this one's channels.
            Plane head = headIn.empty() ? Plane (c, std::vector<double> (x.size(), 0.0)) : headIn;
            for (int d : a.dilations)
            {
                const int out = a.gated ? 2 * a.channels : a.channels;
                // The convolution has to be read before the mix, as in the list. The mix takes the
                // raw audio in each layer, not the layer's input.
                Plane z = ReferenceConvolution (cursor, layerInput, out, a.kernelSize, d, true);
                const Plane mix = ReferenceMatrix (cursor, audio, out, false);
                Plane top (c, std::vector<double> (x.size()));
                for (size_t ch = 0; ch < c; ++ch)
                    for (size_t t = 0; t < x.size(); ++t)
                    {
                        // With gating the first c rows go through tanh and the next c through the
                        // sigmoid. For 2 channels, row 0 pairs with row 2 and row 1 with row 3.
                        double value = std::tanh (z[ch][t] + mix[ch][t]);
                        if (a.gated)
                            value *= SigmoidOf (z[ch + c][t] + mix[ch + c][t]);
                        top[ch][t] = value;
                        head[ch][t] += value;
                    }
                // The head sum takes top as it is, while the next layer's input gets it through
                // this matrix.
                const Plane residual = ReferenceMatrix (cursor, top, a.channels, true);
                for (size_t ch = 0; ch < c; ++ch)
                    for (size_t t = 0; t < x.size(); ++t)
                        layerInput[ch][t] += residual[ch][t];
            }
            headIn = ReferenceMatrix (cursor, head, a.headSize, a.headBias);
            input = layerInput;
        }
        // The scale is the last weight, after the arrays. The output is the first head row, so
        // there must be at least one array.
        const double scale = cursor.Next();
        std::vector<double> y (x.size());
        for (size_t t = 0; t < x.size(); ++t)
            y[t] = scale * headIn[0][t];
        return y;
    }

    // With kernel size 2 and dilations 1, 2 and 4, an output depends on the current sample and the
    // 7 before it.
    std::vector<double> ConvNetReference (const std::vector<float>& w, int channels, const std::vector<int>& dilations,
                                          bool batchnorm, const std::vector<float>& x)
    {
        Cursor cursor { w };
        Plane plane { std::vector<double> (x.begin(), x.end()) };
        for (int d : dilations)
        {
            plane = ReferenceConvolution (cursor, plane, channels, 2, d, ! batchnorm);
            // These defaults leave values unchanged by the formula below, so without batch norm a
            // block is just convolution, bias and tanh.
            std::vector<double> mean (static_cast<size_t> (channels), 0.0), variance (mean.size(), 1.0),
                scale (mean.size(), 1.0), offset (mean.size(), 0.0);
            double epsilon = 0.0;
            if (batchnorm)
            {
                // ConvNetCase relies on this order when it locates the variances and epsilons.
                for (auto* list : { &mean, &variance, &scale, &offset })
                    for (auto& value : *list)
                        value = cursor.Next();
                epsilon = cursor.Next();
            }
            // Leaving epsilon aside, a value of 1 with mean 0.5, variance 0.25, scale 2 and offset
            // 0.1 becomes the tanh of 2.1.
            for (size_t ch = 0; ch < plane.size(); ++ch)
                for (auto& value : plane[ch])
                    value = std::tanh ((value - mean[ch]) / std::sqrt (variance[ch] + epsilon) * scale[ch] + offset[ch]);
        }
        const Plane out = ReferenceMatrix (cursor, plane, 1, true);
        return out[0];
    }
}
