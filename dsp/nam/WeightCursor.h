#pragma once

#include <Eigen/Core>

#include <cstddef>
#include <stdexcept>
#include <vector>

namespace nam
{
    // Hands out a model's flat weight list in file order. The loader has checked the count already; running past the
    // end is still an error, never a read out of bounds.
    class WeightCursor
    {
    public:
        explicit WeightCursor (const std::vector<float>& weights) : weights (weights) {}

        float Next()
        {
            if (position >= weights.size())
                throw std::length_error ("The weight list is shorter than the model");
            return weights[position++];
        }

        // Rows then columns: element (r, c) is the (r * cols + c)-th value.
        Eigen::MatrixXf Matrix (Eigen::Index rows, Eigen::Index cols)
        {
            Eigen::MatrixXf m (rows, cols);
            for (Eigen::Index r = 0; r < rows; ++r)
                for (Eigen::Index c = 0; c < cols; ++c)
                    m (r, c) = Next();
            return m;
        }

        Eigen::VectorXf Vector (Eigen::Index size)
        {
            Eigen::VectorXf v (size);
            for (Eigen::Index i = 0; i < size; ++i)
                v (i) = Next();
            return v;
        }

        bool AtEnd() const { return position == weights.size(); }

    private:
        const std::vector<float>& weights;
        size_t position = 0;
    };
}
