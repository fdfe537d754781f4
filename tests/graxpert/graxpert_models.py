"""Models of the GraXpert node tests and benchmarks, in the layouts the nodes feed:
the deconvolution's image with a {3, 2} "params" tensor, and the denoise tile as
height, width, channel."""
from onnx import helper

from onnx_models import constant, graph_model, image_input, model, output
import numpy as np


@model("zero_params_matrix")
def zero_params_matrix():
    """Zeros of the image's shape beside a two-dimensional "params" input."""
    nodes = [
        helper.make_node("Mul", ["image", "zero"], ["blank"]),
        helper.make_node("ReduceSum", ["params"], ["total"], keepdims=0),
        helper.make_node("Mul", ["total", "zero"], ["none"]),
        helper.make_node("Add", ["blank", "none"], ["out"]),
    ]
    return graph_model(nodes, [image_input(), image_input("params", ("p", "q"))], [output()],
                       [constant("zero", 0.0)])


@model("conv3_nhwc")
def conv3_nhwc():
    """A 3 x 3 binomial blur of each channel of a (n, h, w, 3) tile, zero beyond the edges."""
    kernel = np.asarray([[1, 2, 1], [2, 4, 2], [1, 2, 1]], dtype=np.float32) / 16
    weights = np.tile(kernel, (3, 1, 1, 1))
    nodes = [
        helper.make_node("Transpose", ["image"], ["planar"], perm=[0, 3, 1, 2]),
        helper.make_node("Conv", ["planar", "weights"], ["blurred"], group=3, pads=[1, 1, 1, 1],
                         kernel_shape=[3, 3]),
        helper.make_node("Transpose", ["blurred"], ["out"], perm=[0, 2, 3, 1]),
    ]
    return graph_model(nodes, [image_input(dims=("n", "h", "w", 3))], [output()], [constant("weights", weights)])
