untrusted comment: signature from minisign secret key
RUQ1Kj/wM1LX+458cAyW5qsrwD6oRNqfNCZGrVGa8qgoH7qZ40U66HH0bzE7ait3H4JUl5+QLN+7zeCEA+gLSwxdnWRGEV/dEAE=
trusted comment: timestamp:1797336446	file:f	hashed
n6jx/0CSHWLi3chPvCbpKxKE1oJVbkEuAa1BHx7T3flB90Vn/UEjDTKn1nPG90V9WmuqCn1rEu+32HROAJpqAw==
