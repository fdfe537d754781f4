"""Models of the GraXpert node tests and benchmarks, in the layouts the nodes feed:
the deconvolution's image with a {3, 2} "params" tensor, and the denoise tile as
height, width, channel."""
from onnx import TensorProto, helper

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


@model("not_finite")
def not_finite():
    """The image divided by zero: infinities, and NaN where the image is zero."""
    nodes = [helper.make_node("Div", ["image", "zero"], ["out"])]
    return graph_model(nodes, [image_input()], [output()], [constant("zero", 0.0)])


@model("absurd")
def absurd():
    """The image times 3e38: finite for inputs within [-1, 1], and far beyond them."""
    nodes = [helper.make_node("Mul", ["image", "huge"], ["out"])]
    return graph_model(nodes, [image_input()], [output()], [constant("huge", 3e38)])


@model("x1000")
def times_thousand():
    """The image times 1000: the furthest an answer may reach."""
    nodes = [helper.make_node("Mul", ["image", "thousand"], ["out"])]
    return graph_model(nodes, [image_input()], [output()], [constant("thousand", 1000.0)])


def _external(tensor, location):
    """The tensor's bytes said to lie in another file, as a hostile model would."""
    tensor.ClearField("raw_data")
    tensor.ClearField("float_data")
    tensor.data_location = TensorProto.EXTERNAL
    for key, value in (("location", location), ("offset", "0"), ("length", "4")):
        entry = tensor.external_data.add()
        entry.key, entry.value = key, value
    return tensor


def _unchecked(nodes, initializers=()):
    """A model the checker would refuse to build (it looks for the external files)."""
    graph = helper.make_graph(list(nodes), "test", [image_input()], [output()], list(initializers))
    made = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    made.ir_version = 8
    return made


@model("external_passwd")
def external_passwd():
    """x2 with its factor read from /etc/passwd."""
    return _unchecked([helper.make_node("Mul", ["image", "two"], ["out"])], [_external(constant("two", 2.0),
                                                                                       "/etc/passwd")])


@model("external_parent")
def external_parent():
    """x2 with its factor in a constant node's tensor read from two folders up."""
    value = _external(constant("two", 2.0), "../../x")
    nodes = [helper.make_node("Constant", [], ["two"], value=value), helper.make_node("Mul", ["image", "two"], ["out"])]
    return _unchecked(nodes)
